#include "window/text_rows_model.h"

#include "window/settings_form.h"

namespace hs {

TextRowsModel::TextRowsModel(QStringList captions, QObject* parent)
    : QAbstractTableModel(parent), captions_(std::move(captions)) {}

void TextRowsModel::set_rows(std::vector<std::vector<Gbk>> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

void TextRowsModel::append_row(std::vector<Gbk> row) {
  const int at = static_cast<int>(rows_.size());
  beginInsertRows(QModelIndex(), at, at);
  rows_.push_back(std::move(row));
  endInsertRows();
}

const Gbk& TextRowsModel::cell(int row, int column) const {
  static const Gbk kNone;
  if (row < 0 || column < 0 || static_cast<size_t>(row) >= rows_.size()) return kNone;
  const auto& r = rows_[static_cast<size_t>(row)];
  return static_cast<size_t>(column) < r.size() ? r[static_cast<size_t>(column)] : kNone;
}

int TextRowsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TextRowsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(captions_.size());
}

QVariant TextRowsModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid()) return {};
  return to_qt(cell(index.row(), index.column()));
}

QVariant TextRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= captions_.size())
    return {};
  return captions_[section];
}

}  // namespace hs

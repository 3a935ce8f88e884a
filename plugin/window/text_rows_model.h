// Rows of texts under column captions as a table model, for the control window's lists
// (the grant list: 群号, 机器状态, 授权到期时间; the activity log: 时间, 状态, 来源, 内容). The
// rows are kept as the GBK texts they came as and turned into display texts only for the
// rows on screen, so a list of a million rows costs its texts, not a widget item per row,
// and a row appended costs the same however many there are.
// Needs: Qt Core (a view to show it).
#pragma once
#include <QAbstractTableModel>
#include <QStringList>
#include <vector>

#include "base/gbk.h"

namespace hs {

class TextRowsModel : public QAbstractTableModel {
 public:
  TextRowsModel(QStringList captions, QObject* parent);

  void set_rows(std::vector<std::vector<Gbk>> rows);
  void append_row(std::vector<Gbk> row);
  void clear() { set_rows({}); }
  // The cell's text, "" outside the rows.
  const Gbk& cell(int row, int column) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 private:
  QStringList captions_;
  std::vector<std::vector<Gbk>> rows_;
};

}  // namespace hs

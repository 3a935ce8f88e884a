// The rows of the control window's grant list (群号, 机器状态, 授权到期时间) as a table model:
// the rows are kept as the GBK texts they came as and turned into display texts only
// for the rows on screen, so a list of a million groups costs its texts, not a widget
// item per row.
// Needs: Qt Core (a view to show it).
#pragma once
#include <QAbstractTableModel>
#include <QStringList>
#include <vector>

#include "base/gbk.h"

namespace hs {

class GrantRowsModel : public QAbstractTableModel {
 public:
  GrantRowsModel(QStringList captions, QObject* parent);

  void set_rows(std::vector<std::vector<Gbk>> rows);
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

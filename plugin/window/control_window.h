// The control window "幻枢客户端": side panel, the pages "日志公告", "基本配置",
// "群授权" and "实验室", the activity log, the announcement, both settings pages, the
// menu list with its editor, the grant list with its pop-up, the voice switch, the
// close question, and the timers "时钟1" (expiry sweep, 1 s) and "时钟2" (update
// check, 12 h, also run at the first activation). It is the ControlView of the
// plug-in while it is open. Controls carry their names as object names.
// Needs: Context (config.ini, 菜单.ini, the connected flag) and WindowHooks for
// everything that lives in other modules.
#pragma once
#include <QPointer>
#include <QWidget>

#include "frame/context.h"
#include "frame/seams.h"
#include "window/window_hooks.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableView;
class QTimer;
class QTreeView;
class QTreeWidget;

namespace hs {

class TextRowsModel;
class MenuEditor;

class ControlWindow : public QWidget, public ControlView {
  Q_OBJECT
 public:
  static constexpr int kSweepIntervalMs = 1000;
  static constexpr int kUpdateIntervalMs = 43200000;
  // New log rows are drawn (and scrolled into view) this long after the first of them.
  static constexpr int kLogRedrawMs = 100;

  ControlWindow(Context& ctx, WindowHooks hooks, QWidget* parent = nullptr);
  ~ControlWindow() override;

  // Window created: starts the timers and connects the link.
  void start();
  // Closes without the question (host shut-down); the window is gone on return
  // of the event loop, and counts as closed at once.
  void close_without_asking();
  // False once the window has been closed (it is being destroyed).
  bool is_open() const { return !torn_down_; }
  // True while one of the window's handlers is running (it may be inside a nested
  // event loop); the window must not be deleted then.
  bool busy() const { return busy_ > 0; }

  void show_page(int index);
  // Grabs the window with page `index` shown into a PNG file (UTF-8 path).
  bool save_screenshot(const QString& png_path, int index);
  void refresh_menu_list();

  // ControlView.
  void add_log_row(const Gbk& time, const Gbk& kind, const Gbk& source,
                   const Gbk& content) override;
  void set_announcement(const Gbk& text) override;
  void set_reconnect_enabled(bool enabled) override;
  void load_settings() override;
  void show_grant_list(const std::vector<std::vector<Gbk>>& rows) override;
  void show_info_box(const Gbk& text) override;
  void select_reply_mode(int index) override;
  bool window_exists() const override { return is_open(); }

  // The controls, for the tests and the host's interactive mode.
  QTabWidget* pages() const { return pages_; }
  QTableView* log_list() const { return log_; }
  QTreeWidget* menu_list() const { return menus_; }
  QTreeView* grant_list() const { return grants_; }
  QMenu* log_menu() const { return log_menu_; }
  QMenu* menu_menu() const { return menu_menu_; }
  QMenu* grant_menu() const { return grant_menu_; }
  QPushButton* reconnect_button() const { return reconnect_; }
  QCheckBox* voice_box() const { return voice_; }
  QTimer* sweep_timer() const { return sweep_timer_; }
  QTimer* update_timer() const { return update_timer_; }
  // The editor opened last by "添加" or "修改", while it is open.
  MenuEditor* menu_editor() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QWidget* build_side_panel();
  QWidget* build_log_page();
  QWidget* build_basic_page();
  QWidget* build_grant_page();
  QWidget* build_lab_page();
  void build_menus();

  void save_basic();
  void save_grants();
  void voice_clicked(bool checked);
  void radev_clicked();
  void open_menu_editor(bool edit);
  void delete_menu();
  void copy_log_row();
  void grant_action(const std::function<void(Context&, const Gbk&)>& action);
  void sweep_tick();
  void update_check();
  void teardown();
  void info(const QString& text, QMessageBox::Icon icon);
  void message_box(QWidget* owner, const QString& title, const QString& text,
                   QMessageBox::Icon icon);
  // Runs a hook of another module, marked busy.
  void call(const std::function<void(Context&)>& hook);

  Context& ctx_;
  WindowHooks hooks_;
  bool torn_down_ = false;
  bool force_close_ = false;
  bool activated_ = false;
  bool in_sweep_ = false;
  bool in_update_ = false;
  bool log_scroll_pending_ = false;  // new log rows wait to be drawn and scrolled into view
  int busy_ = 0;

  QTabWidget* pages_ = nullptr;
  QLabel* version_ = nullptr;
  QPushButton* reconnect_ = nullptr;
  QTableView* log_ = nullptr;
  TextRowsModel* log_rows_ = nullptr;
  QPlainTextEdit* announcement_ = nullptr;
  QTreeWidget* menus_ = nullptr;
  QTreeView* grants_ = nullptr;
  TextRowsModel* grant_rows_ = nullptr;
  QComboBox* reply_mode_ = nullptr;
  QCheckBox* voice_ = nullptr;
  QMenu* log_menu_ = nullptr;
  QMenu* menu_menu_ = nullptr;
  QMenu* grant_menu_ = nullptr;
  QTimer* sweep_timer_ = nullptr;
  QTimer* update_timer_ = nullptr;
  QPointer<MenuEditor> editor_;
};

}  // namespace hs

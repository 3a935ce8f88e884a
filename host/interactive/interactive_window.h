// The chat window of the interactive mode: the operator picks a group (or a private
// chat) and a member, types a message as that member, and sees the conversation: the
// member's words and everything the robot sends (texts line by line, cards as their
// coloured lines and pictures, music shares, voice messages as their saved files, the
// host's notices), above the plug-in's activity log rows. A console line pushes operator
// messages through the reference service; a button opens the plug-in's control window.
// Needs: a QApplication; the chat model (interactive_chat.h); texts crossing here are UTF-8.
#pragma once
#include <QWidget>
#include <array>
#include <functional>
#include <string>

#include "interactive/interactive_chat.h"

class QComboBox;
class QLineEdit;
class QTextBrowser;
class QTreeWidget;
class QLabel;

namespace hs::host {

class ChatWindow : public QWidget {
 public:
  struct Hooks {
    // A member's message: type 1 (private, group = the member) or 2, group, member, text.
    std::function<void(int type, const std::string& group, const std::string& member,
                       const std::string& text)>
        say;
    std::function<void(const std::string& line)> console;  // a line for the service's console
    std::function<void()> open_control_window;
    std::function<void()> closed;  // the operator closed the chat: the demo ends
  };

  ChatWindow(const Roster& roster, Hooks hooks, const std::string& group,
             const std::string& member);

  void show_entry(const ChatEntry& entry);
  void add_log_row(const std::array<std::string, 4>& row);
  // A line under the title: the service's address, the link's state.
  void set_status(const std::string& text);
  // Types `text` into the input box and presses "发送", as the operator does.
  void type_and_send(const std::string& text);
  int robot_entries() const { return robot_entries_; }

  // The chosen conversation: type 1 for the private chat (group = the member), else 2.
  int chosen_type() const;
  std::string chosen_group() const;
  std::string chosen_member() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void send_typed();
  void push_console();
  std::string header_of(const ChatEntry& entry) const;

  const Roster& roster_;
  Hooks hooks_;
  QComboBox* group_ = nullptr;
  QComboBox* member_ = nullptr;
  QLabel* status_ = nullptr;
  QTextBrowser* view_ = nullptr;
  QLineEdit* input_ = nullptr;
  QLineEdit* console_ = nullptr;
  QTreeWidget* log_ = nullptr;
  QString html_;  // the conversation so far
  int robot_entries_ = 0;
};

// The HTML block of one entry as the chat view shows it (header above the bubble).
QString entry_html(const ChatEntry& entry, const QString& header);

}  // namespace hs::host

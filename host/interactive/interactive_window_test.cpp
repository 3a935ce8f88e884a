// The chat window (offscreen): what the operator's choices and typing hand to the
// host, and what the view shows of the robot's entries.
#include "interactive/interactive_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTextBrowser>
#include <memory>
#include <tuple>

namespace hs::host {
namespace {

std::string u8s(const char8_t* s) { return reinterpret_cast<const char*>(s); }

QApplication& app() {
  static int argc = 1;
  static char name[] = "host_test";
  static char* argv[] = {name, nullptr};
  static QApplication instance(argc, argv);
  return instance;
}

using Said = std::tuple<int, std::string, std::string, std::string>;

class ChatWindowTest : public ::testing::Test {
 protected:
  ChatWindowTest() { app(); }
  std::unique_ptr<ChatWindow> make(const std::string& group = "20002",
                                   const std::string& member = "10001") {
    ChatWindow::Hooks hooks;
    hooks.say = [this](int type, const std::string& g, const std::string& m, const std::string& t) {
      said.emplace_back(type, g, m, t);
    };
    return std::make_unique<ChatWindow>(roster, hooks, group, member);
  }
  QComboBox* combo(ChatWindow& w, int i) { return w.findChildren<QComboBox*>().at(i); }
  QString view_text(ChatWindow& w) { return w.findChild<QTextBrowser*>()->toPlainText(); }

  Roster roster{{{"20002", u8s(u8"演示群")}, {"20003", u8s(u8"测试群")}},
                {{"10001", u8s(u8"演示成员")}, {"10002", u8s(u8"小明")}}};
  std::vector<Said> said;
};

TEST_F(ChatWindowTest, TypedLinesGoOutAsTheChosenMemberInTheChosenPlace) {
  auto w = make();
  w->type_and_send(u8s(u8"签到"));
  combo(*w, 1)->setCurrentIndex(1);  // 小明
  combo(*w, 0)->setCurrentIndex(1);  // 测试群
  w->type_and_send("a");
  combo(*w, 0)->setCurrentIndex(2);  // 私聊
  w->type_and_send("b");
  combo(*w, 0)->setEditText("30003 ");
  combo(*w, 1)->setEditText("10009");
  w->type_and_send("c");
  w->type_and_send("");  // nothing typed: nothing sent
  EXPECT_EQ(said, (std::vector<Said>{{2, "20002", "10001", u8s(u8"签到")},
                                     {2, "20003", "10002", "a"},
                                     {1, "10002", "10002", "b"},
                                     {2, "30003", "10009", "c"}}));
  EXPECT_TRUE(w->findChild<QLineEdit*>(QString::fromUtf16(u"输入框"))->text().isEmpty());
  EXPECT_TRUE(view_text(*w).contains(QString::fromUtf8(u8s(u8"签到"))));
}

TEST_F(ChatWindowTest, StartChoiceAndMissingNumbers) {
  auto w = make("20003", "10002");
  EXPECT_EQ(w->chosen_group(), "20003");
  EXPECT_EQ(w->chosen_member(), "10002");
  combo(*w, 1)->setEditText(u8s(u8"某人").c_str());
  w->type_and_send("x");
  EXPECT_TRUE(said.empty());
  auto other = make("40004", "10005");  // numbers outside the roster
  EXPECT_EQ(other->chosen_group(), "40004");
  EXPECT_EQ(other->chosen_member(), "10005");
}

TEST_F(ChatWindowTest, RobotEntriesShowTheirLinesAndPictures) {
  auto w = make();
  w->show_entry({ChatEntry::Robot,
                 "card",
                 2,
                 "20002",
                 "10001",
                 {{ChatPiece::Text, u8s(u8"当前幻币：100"), "#FF1493"},
                  {ChatPiece::Picture, "http://p/1.jpg", ""}}});
  w->show_entry({ChatEntry::Host, "notice", 2, "", "", {{ChatPiece::Text, "<b>x</b>", ""}}});
  EXPECT_EQ(w->robot_entries(), 1);
  const QString text = view_text(*w);
  EXPECT_TRUE(text.contains(QString::fromUtf8(u8s(u8"当前幻币：100"))));
  EXPECT_TRUE(text.contains(u"http://p/1.jpg"));
  EXPECT_TRUE(text.contains(u"<b>x</b>"));  // texts are shown, never read as markup
  EXPECT_TRUE(text.contains(QString::fromUtf8(u8s(u8"幻枢 → 演示成员 (10001) · 群 20002"))));
}

}  // namespace
}  // namespace hs::host

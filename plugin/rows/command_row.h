// One row of the command block: how the message is matched, which events it
// applies to, whether only masters may use it, and what runs. What runs is either a
// plain handler or a handler together with the argument form it takes
// (WithForm<Form>): the form's type is part of the pairing, so a handler given a
// form it does not take does not compile. Families (game, menus, memes,
// administration, web) each offer their rows; commands/command_block.cpp lists the
// families in block order.
// Needs: Context and Event only (the families below the block include this).
#pragma once
#include <span>

#include "base/gbk.h"
#include "frame/context.h"

namespace hs {

enum class Match {
  Exact,       // the whole message equals keyword
  Prefix,      // the first len(keyword) bytes equal keyword
  Contains,    // keyword occurs anywhere
  BeginsEnds,  // begins with keyword and ends with suffix
  Always,      // the handler does its own test (custom menus)
};

enum class Types { Any, GroupOnly };

enum class Flow { Continue, EndBlock };  // EndBlock: the router returns 2

struct CommandRow;

// A handler that needs nothing but the row (its keyword) and the event.
using PlainHandler = Flow (*)(Context& ctx, const Event& ev, const CommandRow& row);

// A handler and its argument form, seen by the row without their types.
class RowAction {
 public:
  virtual Flow run(Context& ctx, const Event& ev, const CommandRow& row) const = 0;

 protected:
  ~RowAction() = default;
};

// A handler taking `const Form&`, paired with the one form it gets.
template <class Form>
class WithForm final : public RowAction {
 public:
  using Handler = Flow (*)(Context& ctx, const Event& ev, const CommandRow& row, const Form& form);
  constexpr WithForm(Handler handler, Form form) : handler_(handler), form_(form) {}
  Flow run(Context& ctx, const Event& ev, const CommandRow& row) const override {
    return handler_(ctx, ev, row, form_);
  }

 private:
  Handler handler_;
  Form form_;
};

// What a row runs: a plain handler or a handler with its form. The row keeps the form's
// address, so the form must outlive it (a named constant): a form built in place inside
// the row would be a temporary, and taking one does not compile.
class RowHandler {
 public:
  constexpr RowHandler(PlainHandler plain) : plain_(plain) {}
  constexpr RowHandler(const RowAction& action) : action_(&action) {}
  RowHandler(const RowAction&& temporary) = delete;
  Flow operator()(Context& ctx, const Event& ev, const CommandRow& row) const {
    return action_ ? action_->run(ctx, ev, row) : plain_(ctx, ev, row);
  }

 private:
  PlainHandler plain_ = nullptr;
  const RowAction* action_ = nullptr;
};

struct CommandRow {
  Match match;
  const char* keyword;  // GBK
  const char* suffix;   // for BeginsEnds, else ""
  Types types;
  bool masters_only;
  const char* refusal;  // answered when the master test fails; "" = none
  RowHandler handler;
};

bool row_matches(const CommandRow& row, const Event& ev);

}  // namespace hs

// A command row over a form: built from a named form it compiles; with the form built in
// place inside the row (HS_TEMPORARY_FORM), the row would keep the address of a
// temporary, and it must not compile.
#include "rows/command_row.h"

namespace hs {

struct Greeting {
  const char* text;
};

Flow greet(Context&, const Event&, const CommandRow&, const Greeting&) { return Flow::Continue; }

#ifdef HS_TEMPORARY_FORM
const CommandRow kRow{Match::Exact, "hi", "", Types::Any, false, "",
                      WithForm<Greeting>{greet, {"hello"}}};
#else
constexpr WithForm<Greeting> kGreeting{greet, {"hello"}};
constexpr CommandRow kRow{Match::Exact, "hi", "", Types::Any, false, "", kGreeting};
#endif

const CommandRow* row() { return &kRow; }

}  // namespace hs

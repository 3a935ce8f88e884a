#include "frame/lookups.h"

#include <algorithm>
#include <utility>

namespace hs {

LookupTicket::LookupTicket(LookupTicket&& other) noexcept
    : lookups_(std::exchange(other.lookups_, nullptr)),
      group_(std::move(other.group_)),
      member_(std::move(other.member_)),
      number_(other.number_) {}

LookupTicket::~LookupTicket() {
  if (lookups_) lookups_->release(*this);
}

void LookupTicket::hold(std::coroutine_handle<> frame) {
  if (lookups_) lookups_->frames_[number_] = frame;
}

WebLookups::~WebLookups() {
  ending_ = true;
  // A frame frees its ticket when destroyed; the loop does not rely on it.
  while (!frames_.empty()) {
    const std::coroutine_handle<> frame = frames_.begin()->second;
    frames_.erase(frames_.begin());
    frame.destroy();
  }
}

bool LookupTicket::Turn::await_ready() const {
  return !ticket.lookups_ || ticket.lookups_->is_first(ticket);
}

void LookupTicket::Turn::await_suspend(std::coroutine_handle<> waiting) {
  ticket.lookups_->wait_for_turn(ticket, waiting);
}

WebLookups::Admitted WebLookups::admit(const Gbk& group, const Gbk& member) {
  if (busy_members_.count(member)) return {Admission::MemberBusy, {}};
  if (in_flight_ >= max_in_flight_) return {Admission::AllBusy, {}};
  busy_members_.insert(member);
  ++in_flight_;
  const uint64_t number = next_number_++;
  groups_[group].push_back({number, {}});
  return {Admission::Admitted, LookupTicket(this, group, member, number)};
}

bool WebLookups::is_first(const LookupTicket& ticket) const {
  auto group = groups_.find(ticket.group_);
  return group == groups_.end() || group->second.empty() ||
         group->second.front().number == ticket.number_;
}

void WebLookups::wait_for_turn(const LookupTicket& ticket, std::coroutine_handle<> waiting) {
  for (Waiting& entry : groups_[ticket.group_])
    if (entry.number == ticket.number_) entry.resume = waiting;
}

void WebLookups::release(const LookupTicket& ticket) {
  frames_.erase(ticket.number_);
  busy_members_.erase(ticket.member_);
  --in_flight_;
  if (ending_) return;  // nothing resumes while the commands are ended
  auto group = groups_.find(ticket.group_);
  if (group == groups_.end()) return;
  std::deque<Waiting>& queue = group->second;
  const bool was_first = !queue.empty() && queue.front().number == ticket.number_;
  queue.erase(std::remove_if(queue.begin(), queue.end(),
                             [&](const Waiting& entry) { return entry.number == ticket.number_; }),
              queue.end());
  if (queue.empty()) {
    groups_.erase(group);
    return;
  }
  if (!was_first || !queue.front().resume) return;
  // The group's next command was done and waiting: it answers now. Nothing of this
  // object is touched after the resumption, which may release further tickets.
  std::coroutine_handle<> next = std::exchange(queue.front().resume, {});
  next.resume();
}

}  // namespace hs

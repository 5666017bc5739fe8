/*
 * Keeps the books for two limits: how many connections and event streams are live, and how many
 * unsent reply bytes are held. Each connection carries iterators into the lists here, so it can be
 * taken out without a search; the flags beside them say whether an iterator is valid and change
 * under the same mutex. Victims are only picked and unlisted here, and the caller closes them.
 * Closing reports back through Remove and Drop, which skip what was already uncounted.
 */
#include "web/admission.hpp"

#include <algorithm>
#include <utility>

namespace web::detail {

LiveConnections::Room LiveConnections::Admit(std::shared_ptr<Admitted>& evicted, Clock::duration& wait) {
  std::lock_guard lock(mu_);
  const auto now = Clock::now();
  wait = Clock::duration::zero();
  while (live_ >= limit_) {
    // Idle longest: between requests, or new and past the grace.
    const bool idle_ready = !idle_.empty();
    const bool fresh_ready = !fresh_.empty() && now - fresh_.front().since >= grace_;
    if (!idle_ready && !fresh_ready) break;
    // On a tie the connection between requests goes before the new one.
    auto& from = !fresh_ready || (idle_ready && idle_.front().since <= fresh_.front().since) ? idle_ : fresh_;
    auto c = from.front().connection.lock();
    from.pop_front();
    --live_;  // a connection already gone without closing counts no more either
    if (!c) continue;
    c->connection_slot_.waiting = nullptr;
    // Makes the later Remove a no-op, so live_ is not lowered twice, and makes SetBusy refuse a
    // request that arrives meanwhile.
    c->connection_slot_.counted = false;
    evicted = std::move(c);
    return Room::kMade;
  }
  if (live_ < limit_) return Room::kFree;
  acceptor_waiting_ = true;
  // With a grace of 5 s and the oldest newcomer 3 s old, wait is 2 s.
  if (!fresh_.empty()) wait = fresh_.front().since + grace_ - now;
  return Room::kNone;
}

void LiveConnections::Add(const std::shared_ptr<Admitted>& c) {
  std::lock_guard lock(mu_);
  auto& slot = c->connection_slot_;
  slot.counted = true;
  ++live_;
  slot.waiting = &fresh_;
  slot.waiting_at = fresh_.insert(fresh_.end(), {c, Clock::now()});
}

void LiveConnections::SetIdle(const std::shared_ptr<Admitted>& c) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    auto& slot = c->connection_slot_;
    // A new connection is still in fresh_ here and keeps its place and age.
    if (!slot.counted || slot.waiting) return;
    slot.waiting = &idle_;
    slot.waiting_at = idle_.insert(idle_.end(), {c, Clock::now()});
    wake = std::exchange(acceptor_waiting_, false);
  }
  // Called after the lock is released, so the callback may come back into this object without
  // deadlock.
  if (wake) wake_acceptor_();
}

void LiveConnections::Unlist(ConnectionSlot& slot) {
  if (!slot.waiting) return;
  slot.waiting->erase(slot.waiting_at);
  slot.waiting = nullptr;
}

bool LiveConnections::SetBusy(Admitted& c) {
  std::lock_guard lock(mu_);
  if (!c.connection_slot_.counted) return false;
  Unlist(c.connection_slot_);
  return true;
}

std::shared_ptr<Admitted> LiveConnections::AddStream(const std::shared_ptr<Admitted>& c) {
  std::lock_guard lock(mu_);
  auto& slot = c->connection_slot_;
  if (!slot.counted) return nullptr;  // being closed
  slot.streaming = true;
  slot.stream_at = streams_.insert(streams_.end(), c);
  // The newcomer is already listed, so with a limit of 0 it is itself returned.
  while (streams_.size() > stream_limit_) {
    auto oldest = streams_.front().lock();
    streams_.pop_front();
    if (!oldest) continue;
    oldest->connection_slot_.streaming = false;
    return oldest;
  }
  return nullptr;
}

void LiveConnections::Remove(Admitted& c) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    auto& slot = c.connection_slot_;
    if (!slot.counted) return;
    slot.counted = false;
    Unlist(slot);
    if (slot.streaming) {
      streams_.erase(slot.stream_at);
      slot.streaming = false;
    }
    --live_;
    wake = std::exchange(acceptor_waiting_, false);
  }
  if (wake) wake_acceptor_();
}

std::vector<std::shared_ptr<Admitted>> ReplyMemory::Hold(const std::shared_ptr<Admitted>& c, size_t n) {
  std::vector<std::shared_ptr<Admitted>> chosen;
  std::lock_guard lock(mu_);
  auto& slot = c->reply_slot_;
  if (slot.dropped) return chosen;
  if (!slot.listed) {
    // A holder is last in line from the moment it begins to hold.
    slot.at = holders_.insert(holders_.end(), {c, 0});
    slot.listed = true;
  }
  slot.at->held += n;
  total_ += n;
  // With a budget of 100, A holding 60, B 30 and c now 40, the total of 130 falls to 70 once A
  // goes, and B stays. The caller's own entry is skipped, so one connection alone can exceed the
  // budget.
  for (auto it = holders_.begin(); total_ > budget_ && it != holders_.end();) {
    if (it == slot.at) {
      ++it;
      continue;
    }
    total_ -= it->held;
    if (auto other = it->connection.lock()) {
      other->reply_slot_.listed = false;
      other->reply_slot_.dropped = true;
      chosen.push_back(std::move(other));
    }
    it = holders_.erase(it);
  }
  return chosen;
}

bool ReplyMemory::LetGo(size_t n) {
  let_go_ += n;
  if (let_go_ < kLargeReply) return false;
  // Starts again from zero; the excess is not carried over.
  let_go_ = 0;
  return true;
}

void ReplyMemory::Progress(Admitted& c, size_t freed, bool took) {
  bool large = false;
  {
    std::lock_guard lock(mu_);
    auto& slot = c.reply_slot_;
    if (!slot.listed) return;
    // Keeps the unsigned counts from wrapping below zero.
    freed = std::min(freed, slot.at->held);
    slot.at->held -= freed;
    total_ -= freed;
    large = LetGo(freed);
    if (slot.at->held == 0) {
      holders_.erase(slot.at);
      slot.listed = false;
    } else if (took) {
      // Splicing leaves slot.at valid.
      holders_.splice(holders_.end(), holders_, slot.at);
    }
  }
  if (large) large_();
}

void ReplyMemory::Drop(Admitted& c) {
  bool large = false;
  {
    std::lock_guard lock(mu_);
    auto& slot = c.reply_slot_;
    // Set even when nothing is held, so that a later Hold counts nothing for a closed connection.
    slot.dropped = true;
    if (slot.listed) {
      total_ -= slot.at->held;
      large = LetGo(slot.at->held);
      holders_.erase(slot.at);
      slot.listed = false;
    }
  }
  if (large) large_();
}

}  // namespace web::detail

#include "common/shared_work.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "common/code_unit.h"
#include "common/file_io.h"

#if defined(__linux__)
#include <sched.h>
#include <sys/resource.h>
#endif
#if defined(__linux__) && defined(__GLIBC__)
#include <pthread.h>
#define TESK_PLACES_THREADS 1
#endif

namespace common {
namespace {

// Cores this process may run on.
std::size_t CoresAllowed() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<std::size_t>(CPU_COUNT(&set));
  }
#endif
  return std::thread::hardware_concurrency();
}

// Whether a second thread may keep its files open and its buffers beside
// the first's: a limit of a few dozen open files, or on the address space
// (a thread's stack alone takes megabytes of it), is kept for one thread.
bool RoomForTwo() {
#if defined(__linux__)
  constexpr rlim_t kFilesEnough = 64;
  constexpr rlim_t kAddressSpaceEnough = rlim_t{256} << 20;
  struct rlimit files;
  struct rlimit address_space;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < kFilesEnough) {
    return false;
  }
  if (getrlimit(RLIMIT_AS, &address_space) == 0 &&
      address_space.rlim_cur != RLIM_INFINITY &&
      address_space.rlim_cur < kAddressSpaceEnough) {
    return false;
  }
#endif
  return true;
}

}  // namespace

bool ReadsEnoughToShare(const std::vector<std::string>& scripts,
                        std::string (*name_of)(const std::string& script),
                        std::uint64_t each) {
  constexpr std::size_t kLookedAt = 4;
  constexpr std::uint64_t kEnough = std::uint64_t{4} << 20;
  const std::size_t looked_at = std::min(kLookedAt, scripts.size());
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < looked_at; ++i) {
    NativeFile file;
    FileFacts facts;
    std::error_code ec;
    if (NativeFile::OpenForReading(name_of(scripts[i]), file, ec, &facts) ==
        OpenResult::kOk) {
      seen += facts.size;
    }
  }
  if (looked_at == 0) return false;
  const std::uint64_t average = seen / looked_at;
  return average * scripts.size() >= kEnough && average >= each;
}

#if defined(TESK_PLACES_THREADS)
struct ThreadPlacement::Cores {
  cpu_set_t allowed;  // as the process was given them
  int count = 0;
};

// What the starting thread did with a thread it started: nothing yet, or
// it placed it on a core of its own, or it could not.
constexpr int kNotYet = 0;
constexpr int kPlaced = 1;
constexpr int kLeftAsItIs = 2;
#else
struct ThreadPlacement::Cores {};
#endif

ThreadPlacement::ThreadPlacement(std::size_t threads) : steps_(threads) {
#if defined(TESK_PLACES_THREADS)
  auto cores = std::make_unique<Cores>();
  CPU_ZERO(&cores->allowed);
  if (threads > 1 &&
      sched_getaffinity(0, sizeof cores->allowed, &cores->allowed) == 0) {
    cores->count = CPU_COUNT(&cores->allowed);
    if (cores->count > 1) cores_ = std::move(cores);
  }
#endif
}

ThreadPlacement::~ThreadPlacement() = default;

void ThreadPlacement::Place([[maybe_unused]] std::thread& started,
                            [[maybe_unused]] std::size_t thread) {
#if defined(TESK_PLACES_THREADS)
  if (!cores_ || thread >= steps_.size()) return;
  int done = kLeftAsItIs;
  const int here = sched_getcpu();
  const std::size_t from = here < 0 ? 0 : static_cast<std::size_t>(here);
  // The thread-th core after this one among those allowed (round again
  // where threads outnumber them), never this one.
  const auto others = static_cast<std::size_t>(cores_->count - 1);
  const std::size_t wanted = (thread - 1) % others + 1;
  constexpr std::size_t kSlots = CPU_SETSIZE;
  std::size_t passed = 0;
  std::optional<std::size_t> core;
  for (std::size_t step = 1; step < kSlots && !core; ++step) {
    const std::size_t candidate = (from + step) % kSlots;
    if (CPU_ISSET(candidate, &cores_->allowed) && ++passed == wanted) {
      core = candidate;
    }
  }
  if (core) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(*core, &one);
    if (pthread_setaffinity_np(started.native_handle(), sizeof one, &one) ==
        0) {
      done = kPlaced;
    }
  }
  steps_[thread].store(done);
  steps_[thread].notify_one();
#endif
}

void ThreadPlacement::Release([[maybe_unused]] std::size_t thread) {
#if defined(TESK_PLACES_THREADS)
  if (!cores_ || thread >= steps_.size()) return;
  // Until its maker has placed it, the thread sleeps: it may have been
  // started on its maker's core, which it would otherwise keep from it.
  steps_[thread].wait(kNotYet);
  if (steps_[thread].load() == kPlaced) {
    pthread_setaffinity_np(pthread_self(), sizeof cores_->allowed,
                           &cores_->allowed);
  }
#endif
}

std::vector<std::uint16_t> FirstMetOverAll(const std::vector<FirstMet>& items) {
  std::vector<bool> met(kUnitValueCount, false);
  std::vector<std::uint16_t> order;
  for (const FirstMet& item : items) {
    for (std::size_t i = item.from; i < item.to; ++i) {
      const std::uint16_t value = item.order[i];
      if (!met[value]) order.push_back(value);
      met[value] = true;
    }
  }
  return order;
}

std::size_t ThreadsFor(std::size_t items, std::size_t wanted) {
  if (wanted == 0) {
    wanted = CoresAllowed() >= 2 && RoomForTwo() ? 2 : 1;
  }
  return std::max<std::size_t>(1, std::min(items, wanted));
}

MessagesInOrder::MessagesInOrder(std::size_t count, std::ostream& out)
    : out_(out), waiting_(count) {}

void MessagesInOrder::Done(std::size_t item, std::string messages,
                           bool ends_run) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (ended_) return;
  waiting_[item] = Waiting{std::move(messages), ends_run};
  bool wrote = false;
  while (told_ < waiting_.size() && waiting_[told_] && !ended_) {
    const Waiting& next = *waiting_[told_];
    wrote = wrote || !next.messages.empty();
    out_ << next.messages;
    ended_ = next.ends_run;
    waiting_[told_].reset();
    ++told_;
  }
  if (wrote) out_.flush();
}

}  // namespace common

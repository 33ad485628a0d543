// Work shared by two threads. The scripts of a run are read and checked
// each on its own until their results are added up, so where the machine
// has a second core, a second thread takes scripts too, and a run of many
// scripts takes about half the time.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/interrupts.h"
#include "common/run_settings.h"

namespace common {

// How many threads share a run of `items`: `wanted` where it is not 0,
// else two where the program may run on a second core and its limits on
// open files and memory leave room for both; never more than the items.
std::size_t ThreadsFor(std::size_t items, std::size_t wanted);

// How many threads share a run of `items` with `settings`: one with the
// faults' hook, which counts on one thread; where the settings ask for no
// number, one unless worth_sharing() says the run is worth a second;
// else as ThreadsFor() says.
template <typename WorthSharing>
std::size_t ThreadsForRun(std::size_t items, const RunSettings& settings,
                          WorthSharing worth_sharing) {
  if (settings.faults != nullptr) return 1;
  if (settings.threads == 0 && !worth_sharing()) return 1;
  return ThreadsFor(items, settings.threads);
}

// Whether a run that reads the files `name_of` names for each of `scripts`
// reads enough for a second thread to pay for its buffers: 4 MiB or more,
// and at least `each` bytes a file, as the first few files foretell. A file
// that cannot be opened counts as empty; the files are opened and measured
// again when they are read.
bool ReadsEnoughToShare(const std::vector<std::string>& scripts,
                        std::string (*name_of)(const std::string& script),
                        std::uint64_t each = 0);

// Where the 16-bit values that one item of a shared run met first lie: in
// `order`, the order of first appearance kept by the thread that took the
// item, from `from` up to `to`.
struct FirstMet {
  std::span<const std::uint16_t> order;
  std::size_t from = 0;
  std::size_t to = 0;
};

// The values in the order one thread taking every item in turn would have
// met them first, from each item's FirstMet in the items' order. As a thread
// takes its items in that order too, the values an item met first in its
// thread hold, in order, every value first met there in the whole run.
std::vector<std::uint16_t> FirstMetOverAll(const std::vector<FirstMet>& items);

// Tells the messages of a shared run's items on `out` in the items' order,
// each item's as soon as it and every item before it are done, so that
// what was found is out before an interrupt ends the program. Nothing is
// told after an item that ends the run. Any thread may call it, once for
// each item.
class MessagesInOrder {
 public:
  MessagesInOrder(std::size_t count, std::ostream& out);

  void Done(std::size_t item, std::string messages, bool ends_run = false);

 private:
  // An item done and not yet told.
  struct Waiting {
    std::string messages;
    bool ends_run;
  };
  std::mutex mutex_;
  std::ostream& out_;
  std::vector<std::optional<Waiting>> waiting_;  // by item
  std::size_t told_ = 0;
  bool ended_ = false;
};

// Starts each other thread of a shared run on a core of its own, then leaves
// it free to run on any core the process may use. Some systems queue a new
// thread on the core of the thread that started it, which is busy with its
// own items, and move it to an idle core only several milliseconds later
// (up to 4 ms on the machine this was measured on, in which the two threads
// took turns on one core): the whole of a short run. Others run the new
// thread at once on that core and leave its maker waiting there as long. So
// a new thread sleeps until its maker has placed it, and only then takes
// items. Where the system takes no such hint, or the process may use one
// core only, nothing is done.
class ThreadPlacement {
 public:
  explicit ThreadPlacement(std::size_t threads);
  ThreadPlacement(const ThreadPlacement&) = delete;
  ThreadPlacement& operator=(const ThreadPlacement&) = delete;
  ~ThreadPlacement();

  // Called by the starting thread right after starting `thread` (from 1),
  // always: the thread waits for it.
  void Place(std::thread& started, std::size_t thread);
  // Called by `thread` itself before it takes an item: waits until the
  // thread is placed, then frees it.
  void Release(std::size_t thread);

 private:
  struct Cores;
  std::unique_ptr<Cores> cores_;  // null where nothing is done
  // By thread: whether Place() placed it, could not, or did not come yet.
  std::vector<std::atomic<int>> steps_;
};

// Calls work(item, thread) for every item from 0 up to `count`, each once,
// on `threads` threads, this one among them as thread 0. A thread that is
// free takes the next item no one has taken, so each thread takes its items
// in their order; `thread` says which one runs it, so that each may keep
// buffers of its own. When `work` throws, no further item is taken, and
// once every thread is done the exception is thrown again here (of several,
// the one of the lowest-numbered thread). Where another thread cannot be
// started, those started do all. The other threads start with interrupts
// held off, and keep them so, so that an interrupt reaches this thread.
template <typename Work>
void ShareWork(std::size_t count, std::size_t threads, Work work) {
  threads = std::max<std::size_t>(threads, 1);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::vector<std::exception_ptr> thrown(threads);
  const auto take = [&](std::size_t thread) {
    try {
      while (!stop.load(std::memory_order_relaxed)) {
        const std::size_t item = next.fetch_add(1, std::memory_order_relaxed);
        if (item >= count) break;
        work(item, thread);
      }
    } catch (...) {
      thrown[thread] = std::current_exception();
      stop = true;
    }
  };
  ThreadPlacement placement(threads);
  std::vector<std::thread> others;
  others.reserve(threads - 1);
  {
    // A thread starts with the interrupts its maker holds off.
    const InterruptsHeld held;
    for (std::size_t thread = 1; thread < threads; ++thread) {
      try {
        others.emplace_back([&take, &placement, thread] {
          placement.Release(thread);
          take(thread);
        });
        placement.Place(others.back(), thread);
      } catch (const std::system_error&) {
        break;  // the threads started so far share the items
      }
    }
  }
  take(0);
  for (std::thread& other : others) other.join();
  for (const std::exception_ptr& exception : thrown) {
    if (exception) std::rethrow_exception(exception);
  }
}

}  // namespace common

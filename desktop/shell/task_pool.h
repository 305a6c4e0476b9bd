// TaskPool: the program's pool of worker threads for short tasks that end
// with a result, and the Open Door loop's spawn-all-then-join-all over it. A
// task "fails" when it throws or never ran (the pool ended first); its
// handle then reports the failure. [any]
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace hv::shell {

class TaskPool {
 public:
  // Starts `threads` workers named `name`.
  TaskPool(size_t threads, std::string name);
  // Ends the workers after the task each is running; tasks not yet started
  // are dropped (their handles fail).
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  template <class F>
  std::future<std::invoke_result_t<F>> spawn(F&& f) {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    std::future<R> handle = task->get_future();
    post([task] { (*task)(); });
    return handle;
  }

 private:
  void post(std::function<void()> job);
  void work();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  const std::string name_;
};

// Starts one task per element, in order, each with the element and its own
// copy of `text`; returns their handles in element order without waiting.
template <class Element, class Task>
auto door_task_spawn(const std::vector<Element>& elements, const std::string& text, TaskPool& runtime, Task task)
    -> std::vector<std::future<std::invoke_result_t<Task&, const Element&, const std::string&>>> {
  std::vector<std::future<std::invoke_result_t<Task&, const Element&, const std::string&>>> handles;
  handles.reserve(elements.size());
  for (const Element& e : elements) handles.push_back(runtime.spawn([task, e, t = text]() mutable { return task(e, t); }));
  return handles;
}

// Waits for each handle in order; the results of the tasks that ended
// normally, in handle order. A failed task adds nothing and is not reported.
template <class R>
std::vector<R> door_task_join(std::vector<std::future<R>> handles, TaskPool& /*runtime*/) {
  std::vector<R> results;
  for (std::future<R>& h : handles) {
    try {
      results.push_back(h.get());
    } catch (...) {
    }
  }
  return results;
}

}  // namespace hv::shell

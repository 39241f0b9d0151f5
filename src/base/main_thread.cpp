#include "base/main_thread.hpp"

#include <glib.h>

#include "base/app_log.hpp"

namespace tamsork::shell {

struct MainThreadQueue::State {
  GMainContext* context = nullptr;
  std::mutex mutex;
  std::deque<std::function<void()>> jobs;
  bool drain_scheduled = false;
  bool stopped = false;

  // On the main thread: runs the jobs queued so far, each on its own so one that throws
  // neither stops the others nor crosses GLib's callback.
  void drain() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard<std::mutex> lock(mutex);
      drain_scheduled = false;
      if (stopped) return;
      batch.swap(jobs);
    }
    for (auto& job : batch) {
      try {
        job();
      } catch (const std::exception& e) {
        app_log::error(app_log::kApp, std::string("A job on the main thread failed: ") + e.what());
      } catch (...) {
        app_log::error(app_log::kApp, "A job on the main thread failed");
      }
    }
  }
};

MainThreadQueue::MainThreadQueue(GMainContext* context)
    : state_(std::make_shared<State>()), main_thread_(std::this_thread::get_id()) {
  state_->context = context != nullptr ? g_main_context_ref(context) : nullptr;
}

MainThreadQueue::~MainThreadQueue() {
  stop();
  if (state_->context != nullptr) g_main_context_unref(state_->context);
}

void MainThreadQueue::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->stopped) throw MainLoopStopped();
    state_->jobs.push_back(std::move(job));
    if (state_->drain_scheduled) return;
    state_->drain_scheduled = true;
  }
  // The source keeps the state alive, so a queue destroyed before the loop runs it is safe.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::shared_ptr<State>*>(data))->drain();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<State>(state_),
      [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
  g_source_attach(source, state_->context);
  g_source_unref(source);
}

void MainThreadQueue::stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopped = true;
    dropped.swap(state_->jobs);
  }
  // Destroyed outside the lock: a dropped call's promise breaks here and wakes its waiter.
  dropped.clear();
}

bool MainThreadQueue::stopped() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->stopped;
}

bool MainThreadQueue::is_main_thread() const {
  GMainContext* context = state_->context != nullptr ? state_->context : g_main_context_default();
  return std::this_thread::get_id() == main_thread_ || g_main_context_is_owner(context);
}

void MainThreadQueue::refuse_banned_wait() const {
  if (platform::MainThreadWaitBan::active()) {
    throw std::logic_error(
        "waiting for the main thread while holding the database connection could deadlock");
  }
}

MainThreadQueue& main_thread() {
  // Created on first use, which is the main thread's wiring of the application.
  static MainThreadQueue queue;
  return queue;
}

void run_on_main(std::function<void()> work) { main_thread().post(std::move(work)); }

}  // namespace tamsork::shell

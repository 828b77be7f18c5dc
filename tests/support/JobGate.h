// A gate that holds jobs on their own threads until the test opens it, so
// that a window test can act while a job runs: press OK again, choose
// another menu, start another search, close or edit the form.
//
// Two ways in: Run starts a job as the main window does (the work on a
// thread of its own, its completion back on this thread), for a scripted
// host; Hold wraps work that some other runner calls on a job thread (a
// screens-table entry such as Process, a fake core's call), for the real
// window. Either way the work waits in Pass until Open.
//
// Make the gate on the window's thread; its waits serve that thread's
// events and give up after TimeoutMs.
#pragma once

#include <QObject>
#include <QTest>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "Talven.Carvelin.ErrorCodes.h"

class TJobGate {
 public:
  static constexpr int TimeoutMs = 60000;

  TJobGate() = default;
  TJobGate(const TJobGate&) = delete;
  TJobGate& operator=(const TJobGate&) = delete;

  // Opens the gate and waits for every job still behind it or running.
  ~TJobGate() {
    Open();
    for (std::thread& T : FThreads) T.join();
    std::unique_lock Lock(FMutex);
    FChanged.wait(Lock, [this] { return FHeld == 0; });
  }

  // Job thread: waits until the gate is open.
  void Pass() {
    std::unique_lock Lock(FMutex);
    ++FHeld;
    ++FArrived;
    FChanged.notify_all();
    FChanged.wait(Lock, [this] { return FOpen; });
    --FHeld;
    FChanged.notify_all();
  }

  // Work that passes the gate before it runs, with the same arguments.
  template <class TWork>
  auto Hold(TWork Work) {
    return [this, Work = std::move(Work)](auto&&... Args) {
      Pass();
      return Work(std::forward<decltype(Args)>(Args)...);
    };
  }

  // Runs Work on a thread of its own, held at the gate, then Done with its
  // result on the gate's thread.
  void Run(std::function<int()> Work, std::function<void(int Error)> Done) {
    ++FRunning;
    FThreads.emplace_back([this, Work = Hold(std::move(Work)), Done = std::move(Done)] {
      // As the window's job runner does, a throwing step is a failed one.
      int Error = Talven::ERR_EXCEPTION;
      try {
        Error = Work();
      } catch (...) {
      }
      QMetaObject::invokeMethod(
          &FReceiver,
          [this, Done, Error] {
            Done(Error);
            --FRunning;
          },
          Qt::QueuedConnection);
    });
  }

  // Serves events until Count jobs in all have reached the gate since it
  // was made; false when they did not in time.
  bool WaitArrived(int Count = 1) {
    return QTest::qWaitFor([this, Count] { return Arrived() >= Count; }, TimeoutMs);
  }

  // Lets every held job through, and every later one.
  void Open() {
    std::lock_guard Lock(FMutex);
    FOpen = true;
    FChanged.notify_all();
  }

  // Serves events until every job of Run has run its completion.
  bool WaitDone() {
    return QTest::qWaitFor([this] { return FRunning == 0; }, TimeoutMs);
  }

  // The jobs that reached the gate since it was made.
  int Arrived() {
    std::lock_guard Lock(FMutex);
    return FArrived;
  }

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  bool FOpen = false;
  int FHeld = 0, FArrived = 0;
  int FRunning = 0;  // window's thread only
  QObject FReceiver;
  std::vector<std::thread> FThreads;
};

#pragma once

// olvo::helper::FeederProcess: one running olvo-feeder child with its pipes and the thread that reads its
// output. The feeder runs in a job that kills it when the job handle closes, so it never outlives this object
// or the helper.

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "helper/supervisor/feeder_process.h"
#include "shared/result.h"
#include "shared/unique_handle.h"

namespace olvo::helper {

class FeederProcess;

// Which step of a feeder's start failed. The failure's code is the system's error of that step (the text
// stays empty: the supervisor reports every failed start with the same line). A feeder that was created
// before the failing step has been ended.
enum class FeederStartReason : std::uint8_t {
  pipe = 0,         // a pipe to the feeder could not be made
  handle_list = 1,  // the list of the handles it inherits could not be made
  process = 2,      // the process could not be created (olvo-feeder.exe missing beside this program, ...)
  job = 3,          // the job that ends it with the helper could not be made or could not take it
  reader = 4,       // the thread that reads its output could not start
};

using FeederStartResult = Result<std::unique_ptr<FeederProcess>, FeederStartReason>;

class FeederProcess {
 public:
  using Output = FeederOutput;

  // Shared by the UI thread and the reader thread.
  struct Shared {
    FeederOutputQueue queue;
    HWND window = nullptr;
    UINT message = 0;
  };

  // What the reader thread owns; the process handle is borrowed and stays open until the thread is joined.
  struct ReaderContext {
    std::shared_ptr<Shared> shared;
    olvo::UniqueHandle output;
    HANDLE process = nullptr;
  };

  // Starts "olvo-feeder.exe" of this program's folder with `mode` ("--tls" or "--pair") and "--events"; the
  // reader posts `message` to `window` when a line arrives at an empty queue and once at the end. The running
  // feeder (never null), or why none runs.
  static FeederStartResult start(const std::wstring& mode, HWND window, std::uint32_t message);

  FeederProcess(FeederProcess&& other) noexcept = default;
  FeederProcess& operator=(FeederProcess&& other) noexcept;
  ~FeederProcess();

  // Writes the command and a line feed in one write; true when every byte was written. Blocks while the pipe
  // is full.
  bool send_line(std::string_view command);
  // Sends the command and, when that worked, waits up to `timeout_ms` for the feeder to end. It never kills
  // it.
  void stop(std::string_view command, std::uint32_t timeout_ms);
  // The lines queued since the last call, oldest first, and whether the feeder has ended with which code.
  Output take_output();

  static void reader_thread(std::unique_ptr<ReaderContext> context);
  static void read_output(ReaderContext& context);
  // Queues one line and tells the window when the queue was empty (the window takes all lines at once).
  static void push_line(Shared& shared, std::string_view line);

 private:
  FeederProcess(olvo::UniqueHandle job, olvo::UniqueHandle process, olvo::UniqueHandle input,
                std::shared_ptr<Shared> shared, std::thread reader);
  // Ends the job, joins the reader and closes the handles.
  void end() noexcept;

  olvo::UniqueHandle job_;
  olvo::UniqueHandle process_;
  olvo::UniqueHandle input_;
  std::shared_ptr<Shared> shared_;
  std::thread reader_;
};

}  // namespace olvo::helper

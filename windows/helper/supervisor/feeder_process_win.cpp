#include "helper/supervisor/feeder_process_win.h"

#include <system_error>
#include <utility>
#include <vector>

#include "helper/link/exe_directory.h"

namespace olvo::helper {
namespace {

// The process-thread attribute list that names the only handles the feeder inherits.
class HandleList {
 public:
  // Empty when the list cannot be made (ok() false).
  HandleList() {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (size != 0 && InitializeProcThreadAttributeList(list, 1, 0, &size)) list_ = list;
  }
  ~HandleList() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;

  bool ok() const { return list_ != nullptr; }
  // The handles must stay alive until the process is created: they are kept here.
  bool set(HANDLE first, HANDLE second) {
    handles_[0] = first;
    handles_[1] = second;
    return UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_, sizeof handles_,
                                     nullptr, nullptr) != 0;
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  HANDLE handles_[2] = {};
};

bool make_pipe(olvo::UniqueHandle& read, olvo::UniqueHandle& write, SECURITY_ATTRIBUTES& security) {
  HANDLE r = nullptr;
  HANDLE w = nullptr;
  if (!CreatePipe(&r, &w, &security, 0)) return false;
  read.reset(r);
  write.reset(w);
  return true;
}

// The failure of `reason` with the thread's last error, taken right after the call that failed.
Failure<FeederStartReason> failed(FeederStartReason reason) {
  return {reason, static_cast<std::int32_t>(GetLastError()), {}};
}

}  // namespace

FeederStartResult FeederProcess::start(const std::wstring& mode, HWND window, std::uint32_t message) {
  SECURITY_ATTRIBUTES security{};
  security.nLength = sizeof security;
  security.bInheritHandle = TRUE;

  olvo::UniqueHandle output_read;
  olvo::UniqueHandle output_write;
  if (!make_pipe(output_read, output_write, security)) return failed(FeederStartReason::pipe);
  SetHandleInformation(output_read.get(), HANDLE_FLAG_INHERIT, 0);
  olvo::UniqueHandle input_read;
  olvo::UniqueHandle input_write;
  if (!make_pipe(input_read, input_write, security)) return failed(FeederStartReason::pipe);
  SetHandleInformation(input_write.get(), HANDLE_FLAG_INHERIT, 0);

  PROCESS_INFORMATION info{};
  {
    HandleList handles;
    if (!handles.ok() || !handles.set(output_write.get(), input_read.get())) {
      return failed(FeederStartReason::handle_list);
    }

    const std::wstring folder = exe_directory();
    const std::wstring program = folder + L"\\olvo-feeder.exe";
    std::wstring command_line = feeder_command_line(program, mode);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input_read.get();
    startup.StartupInfo.hStdOutput = output_write.get();
    startup.StartupInfo.hStdError = output_write.get();
    startup.lpAttributeList = handles.get();
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr,
                        folder.c_str(), &startup.StartupInfo, &info)) {
      return failed(FeederStartReason::process);
    }
  }
  olvo::UniqueHandle process(info.hProcess);
  const olvo::UniqueHandle thread(info.hThread);
  // Only the feeder holds these now, so the reader sees the end of the output as soon as the feeder is gone.
  output_write.reset();
  input_read.reset();

  olvo::UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!job ||
      !SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
      !AssignProcessToJobObject(job.get(), process.get())) {
    const Failure<FeederStartReason> failure = failed(FeederStartReason::job);
    // It never ran a single instruction of its own.
    TerminateProcess(process.get(), 1);
    return failure;
  }
  ResumeThread(thread.get());

  auto shared = std::make_shared<Shared>();
  shared->window = window;
  shared->message = message;
  auto context = std::make_unique<ReaderContext>();
  context->shared = shared;
  context->output = std::move(output_read);
  context->process = process.get();
  std::thread reader;
  try {
    reader = std::thread(&FeederProcess::reader_thread, std::move(context));
  } catch (const std::system_error& error) {
    // Without a reader nobody would see its output or its end: the job ends the feeder as if it had not
    // started.
    TerminateJobObject(job.get(), 1);
    return Failure<FeederStartReason>{FeederStartReason::reader, error.code().value(), {}};
  }
  return std::unique_ptr<FeederProcess>(new FeederProcess(
      std::move(job), std::move(process), std::move(input_write), std::move(shared), std::move(reader)));
}

FeederProcess::FeederProcess(olvo::UniqueHandle job, olvo::UniqueHandle process, olvo::UniqueHandle input,
                             std::shared_ptr<Shared> shared, std::thread reader)
    : job_(std::move(job)),
      process_(std::move(process)),
      input_(std::move(input)),
      shared_(std::move(shared)),
      reader_(std::move(reader)) {}

FeederProcess& FeederProcess::operator=(FeederProcess&& other) noexcept {
  if (this != &other) {
    end();
    job_ = std::move(other.job_);
    process_ = std::move(other.process_);
    input_ = std::move(other.input_);
    shared_ = std::move(other.shared_);
    reader_ = std::move(other.reader_);
  }
  return *this;
}

FeederProcess::~FeederProcess() {
  end();
}

void FeederProcess::end() noexcept {
  if (job_) TerminateJobObject(job_.get(), 0);
  // The pipe breaks when the feeder is gone, so the reader ends promptly.
  if (reader_.joinable()) reader_.join();
  shared_.reset();
  input_.reset();
  process_.reset();
  job_.reset();
}

bool FeederProcess::send_line(std::string_view command) {
  if (!input_) return false;
  std::string line(command);
  line += '\n';
  DWORD written = 0;
  return WriteFile(input_.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
         written == line.size();
}

void FeederProcess::stop(std::string_view command, std::uint32_t timeout_ms) {
  if (send_line(command)) WaitForSingleObject(process_.get(), timeout_ms);
}

FeederProcess::Output FeederProcess::take_output() {
  return shared_ ? shared_->queue.take() : Output{};
}

void FeederProcess::reader_thread(std::unique_ptr<ReaderContext> context) {
  try {
    read_output(*context);
  } catch (...) {
    // Nothing leaves the thread. A line that cannot be allocated ends the reading; the feeder is reported as
    // still running, which makes the supervisor end it through the job.
    try {
      context->shared->queue.set_exited(STILL_ACTIVE);
      PostMessageW(context->shared->window, context->shared->message, 0, 0);
    } catch (...) {
    }
  }
  context.reset();
}

void FeederProcess::push_line(Shared& shared, std::string_view line) {
  if (shared.queue.push_line(line)) PostMessageW(shared.window, shared.message, 0, 0);
}

void FeederProcess::read_output(ReaderContext& context) {
  Shared& shared = *context.shared;
  FeederLineSplitter splitter;
  const auto queue_line = [&shared](std::string_view line) { push_line(shared, line); };
  char block[4096];
  for (;;) {
    DWORD got = 0;
    // The pipe breaks when the feeder and every process that inherited its end are gone. A read of no bytes
    // is not the end: it is what a zero-length write on the other side gives.
    if (!ReadFile(context.output.get(), block, sizeof block, &got, nullptr)) break;
    splitter.feed(std::string_view(block, got), queue_line);
  }
  splitter.finish(queue_line);

  WaitForSingleObject(context.process, 5000);
  DWORD code = STILL_ACTIVE;
  if (!GetExitCodeProcess(context.process, &code)) code = STILL_ACTIVE;
  shared.queue.set_exited(code);
  PostMessageW(shared.window, shared.message, 0, 0);
}

}  // namespace olvo::helper

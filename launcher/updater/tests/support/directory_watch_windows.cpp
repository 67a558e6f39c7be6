/*
 * Records renames in one directory through overlapped ReadDirectoryChangesW requests. The
 * constructor issues the first request, then a reader thread waits for a finished batch or the
 * stop event, stores the new names under the lock and asks again. stop() makes a rename of its
 * own, waits until the reader has stored it, then signals the event and joins the thread. A failed
 * setup leaves no thread, which is what watching() and stop() test.
 */
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "launcher_platform/wide_text_windows.h"
#include "support/directory_watch.h"
#include "support/scratch_dir.h"

namespace updater::testing {

namespace {
constexpr const char kEndMark[] = "directory-watch-end";
}

struct directoryWatch::state {
  std::string directory;
  HANDLE handle = INVALID_HANDLE_VALUE;
  HANDLE stopEvent = nullptr;
  std::mutex lock;
  std::vector<std::string> names;
  std::thread reader;
};

directoryWatch::directoryWatch(const std::string& directory) : state_(std::make_unique<state>()) {
  state& s = *state_;
  s.directory = directory;
  // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS, and FILE_FLAG_OVERLAPPED
  // lets the reader wait for the stop event as well as for changes.
  s.handle = CreateFileW(platform::widenUtf8(directory).c_str(), FILE_LIST_DIRECTORY,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  s.stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (s.handle == INVALID_HANDLE_VALUE || s.stopEvent == nullptr) return;
  // The first request is made here, so that nothing that happens after the constructor is missed.
  auto buffer = std::make_shared<std::vector<DWORD>>(16 * 1024);
  // The system writes into the buffer and this structure while a request is pending, so both must
  // keep their addresses. The lambdas share ownership, which keeps them alive after the
  // constructor returns.
  auto overlapped = std::make_shared<OVERLAPPED>();
  overlapped->hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  auto request = [&s, buffer, overlapped] {
    ResetEvent(overlapped->hEvent);
    return ReadDirectoryChangesW(s.handle, buffer->data(), static_cast<DWORD>(buffer->size() * sizeof(DWORD)), FALSE,
                                 FILE_NOTIFY_CHANGE_FILE_NAME, nullptr, overlapped.get(), nullptr) != FALSE;
  };
  if (!request()) return;
  s.reader = std::thread([&s, buffer, overlapped, request] {
    for (;;) {
      const HANDLE events[] = {overlapped->hEvent, s.stopEvent};
      if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) break;
      DWORD got = 0;
      if (!GetOverlappedResult(s.handle, overlapped.get(), &got, FALSE)) break;
      for (const char* at = reinterpret_cast<const char*>(buffer->data()); got > 0;) {
        const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(at);
        if (info->Action == FILE_ACTION_RENAMED_NEW_NAME) {
          const std::lock_guard<std::mutex> guard(s.lock);
          // FileNameLength counts bytes and the name has no terminator: 10 bytes make a view of 5
          // wide characters.
          s.names.push_back(
              platform::narrowToUtf8(std::wstring_view(info->FileName, info->FileNameLength / sizeof(WCHAR))));
        }
        if (info->NextEntryOffset == 0) break;
        at += info->NextEntryOffset;
      }
      if (!request()) break;
    }
    // Cancelling only asks for the end of a pending request. The waiting GetOverlappedResult call
    // holds the thread until the system has let go of the buffer and the event, which may be
    // released only then.
    CancelIoEx(s.handle, overlapped.get());
    DWORD ignored = 0;
    GetOverlappedResult(s.handle, overlapped.get(), &ignored, TRUE);
    CloseHandle(overlapped->hEvent);
  });
}

bool directoryWatch::watching() const { return state_->reader.joinable(); }

std::vector<std::string> directoryWatch::stop() {
  state& s = *state_;
  if (!s.reader.joinable()) return {};
  const std::string mark = s.directory + "\\" + kEndMark;
  writeFile(mark + ".tmp", "");
  std::filesystem::rename(platform::widenUtf8(mark + ".tmp"), platform::widenUtf8(mark));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (bool seen = false; !seen && std::chrono::steady_clock::now() < deadline;) {
    {
      const std::lock_guard<std::mutex> guard(s.lock);
      seen = !s.names.empty() && s.names.back() == kEndMark;
    }
    if (!seen) Sleep(5);
  }
  SetEvent(s.stopEvent);
  s.reader.join();
  std::filesystem::remove(platform::widenUtf8(mark));
  std::vector<std::string> names = s.names;
  // The mark is missing here if the wait ran into its deadline, so the last name is dropped only
  // when it really is the mark.
  if (!names.empty() && names.back() == kEndMark) names.pop_back();
  return names;
}

// The reader uses both handles until it ends, so it is joined before they are closed. After stop()
// the thread is already joined and only the closing is left.
directoryWatch::~directoryWatch() {
  if (state_->stopEvent != nullptr) SetEvent(state_->stopEvent);
  if (state_->reader.joinable()) state_->reader.join();
  if (state_->handle != INVALID_HANDLE_VALUE) CloseHandle(state_->handle);
  if (state_->stopEvent != nullptr) CloseHandle(state_->stopEvent);
}

}  // namespace updater::testing

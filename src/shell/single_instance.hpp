// One launcher per user: the first launch holds a lock and listens on a Unix socket; a later
// launch hands its arguments and working folder over that socket and then ends.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "shell/handover.hpp"
#include "shell/known_folders.hpp"

namespace vexo::shell {

class SingleInstance {
 public:
  enum class Role { primary, secondary };
  // Called on the listener's own thread, once for each later launch, before that launch is
  // told it has been taken.
  using OnSecondInstance = std::function<void(Launch)>;

  // In `private_dir` (created 0700; refused when it is a link, another user's or open to
  // others) takes the lock "<app_id>.lock" and listens on "<app_id>.sock". When another
  // process holds the lock, sends it `launch` and waits for its acknowledgement: the caller
  // is then the secondary and should end with exit code 0. The lock alone decides; a socket
  // file left behind by a launcher that crashed is replaced.
  static SingleInstance acquire(std::string_view app_id, const std::filesystem::path& private_dir,
                                const Launch& launch, OnSecondInstance on_second_instance);

  // "$XDG_RUNTIME_DIR/<app_id>", else "<temp>/<app_id>-<uid>".
  static std::filesystem::path default_dir(std::string_view app_id, const KnownFolders& folders = {});

  SingleInstance(SingleInstance&&) noexcept;
  SingleInstance& operator=(SingleInstance&&) noexcept;
  // The primary stops listening, removes its socket file and releases the lock.
  ~SingleInstance();

  Role role() const { return listener_ ? Role::primary : Role::secondary; }

 private:
  class Listener;
  explicit SingleInstance(std::unique_ptr<Listener> listener);

  std::unique_ptr<Listener> listener_;
};

}  // namespace vexo::shell

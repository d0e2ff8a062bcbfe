#include "shell/instance_folders.h"

#include <system_error>

#include "base/thread.h"

namespace quorvel::shell {

std::filesystem::path instance_folder(const std::filesystem::path& root, int64_t instance) {
  return root / "instances" / std::to_string(instance);
}

base::Status remove_instance_folder(const std::filesystem::path& root, int64_t instance) {
  if (instance < 1) return base::fail(std::string(kPersonalCannotBeDeleted));
  std::filesystem::path folder = instance_folder(root, instance);
  std::error_code ec;
  // remove_all removes a symbolic link itself, never what it points to, at the top and inside the tree.
  std::filesystem::remove_all(folder, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return base::fail("could not remove " + folder.string() + ": " + ec.message());
  return {};
}

bool same_root(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto strip = [](const std::filesystem::path& p) {
    std::filesystem::path out;
    for (const auto& part : p)
      if (!part.empty()) out /= part;
    return out;
  };
  return strip(a) == strip(b);
}

std::optional<std::string> remove_instance_folders_now(const InstanceFolderRemoval& input) {
  if (input.earlier_error) return input.earlier_error;
  if (auto st = remove_instance_folder(input.first_root, input.instance); !st) return st.error().to_string();
  if (same_root(input.first_root, input.second_root)) return std::nullopt;
  if (auto st = remove_instance_folder(input.second_root, input.instance); !st) return st.error().to_string();
  return std::nullopt;
}

void remove_instance_folders(InstanceFolderRemoval input) {
  std::optional<std::string> error;
  try {
    error = remove_instance_folders_now(input);
  } catch (const std::exception& e) {
    error = e.what();
  }
  InstanceFoldersRemoved outcome{std::move(error), std::move(input.deletion), input.instance};
  post_task_to_main(input.proxy, [outcome = std::move(outcome), done = std::move(input.done)](store::ContextRef c) mutable {
    if (done) done(c.get(), std::move(outcome));
  });
}

void start_instance_folder_removal(InstanceFolderRemoval input) {
  base::spawn_named_thread("quorvel-rm-inst", [input = std::move(input)]() mutable {
    remove_instance_folders(std::move(input));
  }).detach();
}

}  // namespace quorvel::shell

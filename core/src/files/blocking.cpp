#include "files/blocking.hpp"

#include <string>

#include "files/texts.hpp"

namespace qor::files {

namespace {

class FilesCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "qor.files"; }
  std::string message(int) const override { return std::string(texts::kBackgroundTaskFailed); }
};

}  // namespace

std::error_code background_task_failed() {
  static const FilesCategory category;
  return {1, category};
}

}  // namespace qor::files

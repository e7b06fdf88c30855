#pragma once
// Remembers the folders a walk has entered on its current branch, so that a link back to an
// ancestor is not walked again and again until paths grow too long.

#include <optional>
#include <vector>

#include "platform/fs.hpp"

namespace qor::files {

class VisitedFolders {
 public:
  class Scope {
   public:
    Scope(Scope&& o) noexcept : owner_(o.owner_) { o.owner_ = nullptr; }
    Scope& operator=(Scope&&) = delete;
    Scope(const Scope&) = delete;
    ~Scope() {
      if (owner_ != nullptr) owner_->stack_.pop_back();
    }

   private:
    friend class VisitedFolders;
    explicit Scope(VisitedFolders* owner) : owner_(owner) {}
    VisitedFolders* owner_;
  };

  // Enters a folder for as long as the scope lives; nothing when the folder is already entered
  // on the current branch of the walk.
  std::optional<Scope> enter(const platform::FolderKey& key) {
    for (const auto& k : stack_) {
      if (k == key) return std::nullopt;
    }
    stack_.push_back(key);
    return Scope(this);
  }

 private:
  std::vector<platform::FolderKey> stack_;
};

}  // namespace qor::files

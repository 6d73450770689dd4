#include "content/staged_digest.hpp"

#include <utility>

#include "support/error.hpp"

namespace vexo::content {

StagedDigest::StagedDigest(const File& file, const std::set<std::uint64_t>& staged, std::size_t max_waiting)
    : file_size_(file.size), max_waiting_(max_waiting), staged_(staged) {
  sizes_.reserve(file.chunks.size());
  for (const auto& chunk : file.chunks) sizes_.push_back(chunk.size);
}

void StagedDigest::add(std::uint64_t index, std::string bytes) {
  if (index < next_ || index >= sizes_.size() || staged_.contains(index) || waiting_.contains(index))
    throw Error::format("chunk {} was staged twice", index);
  if (index != next_ && waiting_.size() >= max_waiting_) {
    staged_.insert(index);
    spent_.push_back(std::move(bytes));
    return;
  }
  waiting_.emplace(index, std::move(bytes));
  drain();
}

std::optional<StagedDigest::DiskRange> StagedDigest::next_from_disk() const {
  if (next_ < sizes_.size()) {
    if (!staged_.contains(next_)) return std::nullopt;
    DiskRange range{offset_, 0, 0};
    for (std::uint64_t i = next_; i < sizes_.size() && staged_.contains(i); ++i) {
      range.length += sizes_[i];
      ++range.chunks;
    }
    return range;
  }
  // Bytes of the file past its chunks are whatever sizing the file left there.
  if (offset_ < file_size_) return DiskRange{offset_, file_size_ - offset_, 0};
  return std::nullopt;
}

void StagedDigest::add_from_disk(const DiskRange& range, std::string_view bytes) {
  if (range.offset != offset_ || bytes.size() > range.length - disk_done_)
    throw Error("bytes read past the range of the staging file");
  sha_.update(bytes);
  disk_done_ += bytes.size();
}

void StagedDigest::end_disk_range(const DiskRange& range) {
  if (range.offset != offset_) throw Error("a range of the staging file ended out of order");
  // A staging file cut short hashes to what it holds, which no manifest names.
  next_ += range.chunks;
  offset_ += range.length;
  disk_done_ = 0;
  drain();
}

void StagedDigest::drain() {
  while (next_ < sizes_.size()) {
    if (staged_.contains(next_)) return;
    auto found = waiting_.find(next_);
    if (found == waiting_.end()) return;
    sha_.update(found->second);
    offset_ += sizes_[next_];
    spent_.push_back(std::move(found->second));
    waiting_.erase(found);
    ++next_;
  }
}

std::vector<std::string> StagedDigest::take_spent() { return std::exchange(spent_, {}); }

bool StagedDigest::complete() const { return next_ == sizes_.size() && offset_ >= file_size_; }

std::string StagedDigest::finish_hex() {
  if (!complete()) throw Error("the file's digest was finished before all of its bytes were in");
  return sha_.finish_hex();
}

}  // namespace vexo::content

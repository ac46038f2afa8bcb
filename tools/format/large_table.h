#pragma once
// Zero-filled tables of plain values for the packer, in huge pages when
// they are large.
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace packer {

// A table of trivial values, zero-filled. The packer's tables run to tens
// of megabytes for a long input, touched all over: in pages of 4 KB every
// first touch is a fault, and those faults cost more than the parse itself.
// Huge pages, where the kernel grants them, take a five hundredth of the
// faults; a small table stays in ordinary memory, where a huge page would
// only add two megabytes to clear.
template <typename T>
class LargeTable {
 public:
  explicit LargeTable(size_t size) : bytes_(std::max<size_t>(size, 1) * sizeof(T)) {
    if (bytes_ < kHugeFrom) {
      data_ = static_cast<T*>(std::calloc(bytes_, 1));
      if (data_ == nullptr) throw std::bad_alloc();
      return;
    }
    void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    madvise(p, bytes_, MADV_HUGEPAGE);
    data_ = static_cast<T*>(p);
  }
  ~LargeTable() {
    if (bytes_ < kHugeFrom) std::free(data_);
    else munmap(data_, bytes_);
  }
  LargeTable(const LargeTable&) = delete;
  LargeTable& operator=(const LargeTable&) = delete;
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  size_t bytes() const { return bytes_; }

 private:
  static constexpr size_t kHugeFrom = size_t{4} << 20;
  T* data_;
  size_t bytes_;
};

}  // namespace packer

// A value behind a mutex that remembers when a holder failed: if an exception leaves a
// scope while it holds the lock, the lock is marked poisoned, and every later taker is
// told so instead of silently reading a value that may be half-updated.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace support {

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

template <class T> class Poisonable {
  public:
    class Guard {
      public:
        Guard(Guard&&) noexcept = default;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_lock_)
                owner_->poisoned_ = true;
        }

        // True when an earlier holder failed while it held the lock.
        bool poisoned() const { return was_poisoned_; }
        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }

      private:
        friend class Poisonable;
        Guard(Poisonable* owner, std::unique_lock<std::mutex> lock)
            : owner_(owner), lock_(std::move(lock)), was_poisoned_(owner->poisoned_),
              exceptions_at_lock_(std::uncaught_exceptions()) {}

        Poisonable* owner_;
        std::unique_lock<std::mutex> lock_;
        bool was_poisoned_;
        int exceptions_at_lock_;
    };

    Poisonable() = default;
    explicit Poisonable(T value) : value_(std::move(value)) {}
    Poisonable(const Poisonable&) = delete;
    Poisonable& operator=(const Poisonable&) = delete;

    Guard lock() { return Guard(this, std::unique_lock<std::mutex>(mutex_)); }

    std::optional<Guard> try_lock() {
        std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock())
            return std::nullopt;
        return Guard(this, std::move(lock));
    }

    // For tests and for the rare owner that repairs the value.
    void mark_poisoned() {
        std::lock_guard<std::mutex> hold(mutex_);
        poisoned_ = true;
    }

  private:
    std::mutex mutex_;
    T value_{};
    bool poisoned_ = false;
};

} // namespace support

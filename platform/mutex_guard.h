// Holds a POSIX mutex for the life of a scope. (POSIX threads directly: the
// C++ library's thread types would bring its exception machinery into the
// player programs.)
#pragma once

#include <pthread.h>

class mutex_guard {
 public:
  explicit mutex_guard(pthread_mutex_t &mutex) : mutex_(mutex) { pthread_mutex_lock(&mutex_); }
  ~mutex_guard() { pthread_mutex_unlock(&mutex_); }
  mutex_guard(const mutex_guard &) = delete;
  mutex_guard &operator=(const mutex_guard &) = delete;

 private:
  pthread_mutex_t &mutex_;
};

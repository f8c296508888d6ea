#pragma once

// Lock annotations for clang's thread safety analysis (-Wthread-safety):
// state says which mutex guards it, functions say which mutex they need held
// or must not hold, and clang checks every access at compile time. Other
// compilers see nothing. Use them with common::Mutex and common::MutexLock
// (libstdc++'s std::mutex carries no annotations).

#if defined(__clang__)
#define KIV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KIV_THREAD_ANNOTATION(x)
#endif

// A type that is a lock ("mutex"), or an object that holds one for its scope.
#define CAPABILITY(x) KIV_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY KIV_THREAD_ANNOTATION(scoped_lockable)

// Data that may be read or written only with the mutex held; for a pointer,
// PT_GUARDED_BY guards what it points to.
#define GUARDED_BY(x) KIV_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) KIV_THREAD_ANNOTATION(pt_guarded_by(x))

// The caller must hold (REQUIRES) or must not hold (EXCLUDES) the mutexes.
#define REQUIRES(...) KIV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) KIV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// The function takes (ACQUIRE) or lets go of (RELEASE) the mutexes; with no
// argument, the object's own.
#define ACQUIRE(...) KIV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KIV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) KIV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))

// The function returns a reference to this mutex (an accessor).
#define RETURN_CAPABILITY(x) KIV_THREAD_ANNOTATION(lock_returned(x))

// The function is not checked: for lock hand-offs the analysis cannot
// follow. Say why next to each use.
#define NO_THREAD_SAFETY_ANALYSIS KIV_THREAD_ANNOTATION(no_thread_safety_analysis)

// Clang's thread-safety attributes, so that the compiler checks which lock
// guards which data (-Wthread-safety). Other compilers see empty macros.
#pragma once

#if defined(__clang__)
#define KORVANE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KORVANE_THREAD_ANNOTATION(x)
#endif

// On a type: it is a lock ("mutex") the analysis tracks.
#define CAPABILITY(x) KORVANE_THREAD_ANNOTATION(capability(x))
// On an RAII type that holds a lock for its lifetime.
#define SCOPED_CAPABILITY KORVANE_THREAD_ANNOTATION(scoped_lockable)

// On data: reads and writes need the lock held.
#define GUARDED_BY(x) KORVANE_THREAD_ANNOTATION(guarded_by(x))
// On a pointer: the pointee needs the lock held.
#define PT_GUARDED_BY(x) KORVANE_THREAD_ANNOTATION(pt_guarded_by(x))

// On functions: the caller must hold (or must not hold) the lock.
#define REQUIRES(...) KORVANE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) KORVANE_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) KORVANE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// On functions: they take or drop the lock.
#define ACQUIRE(...) KORVANE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) KORVANE_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) KORVANE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) KORVANE_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
// Drops the lock whether it was held shared or exclusive (a scoped lock's destructor).
#define RELEASE_GENERIC(...) KORVANE_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))

// For the few functions whose locking the analysis cannot follow; say why
// beside each use.
#define NO_THREAD_SAFETY_ANALYSIS KORVANE_THREAD_ANNOTATION(no_thread_safety_analysis)

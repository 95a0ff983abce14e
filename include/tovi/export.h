/* Symbol export and C linkage for the tovi client library. */
#ifndef TOVI_EXPORT_H
#define TOVI_EXPORT_H

#if defined(__GNUC__)
#define TOVI_EXPORT __attribute__((visibility("default")))
#else
#define TOVI_EXPORT
#endif

#ifdef __cplusplus
#define TOVI_BEGIN_DECLS extern "C" {
#define TOVI_END_DECLS }
#else
#define TOVI_BEGIN_DECLS
#define TOVI_END_DECLS
#endif

/* The functions never throw; C++11 and later can say so. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define TOVI_NOEXCEPT noexcept
#else
#define TOVI_NOEXCEPT
#endif

#endif

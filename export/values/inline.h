// SPDX-License-Identifier: MIT
// For the small routines of the per-field path, which the compiler would otherwise call, and
// the rare ones it would otherwise inline into that path.
#ifndef RBEXPORT_VALUES_INLINE_H
#define RBEXPORT_VALUES_INLINE_H

#if defined(__GNUC__)
#define RBEXPORT_INLINE [[gnu::always_inline]] inline
#define RBEXPORT_NOINLINE [[gnu::noinline]]
#else
#define RBEXPORT_INLINE inline
#define RBEXPORT_NOINLINE
#endif

#endif

// SPDX-License-Identifier: MIT
// For the small routines of the per-field path, which the compiler would otherwise call.
#ifndef RBEXPORT_VALUES_INLINE_H
#define RBEXPORT_VALUES_INLINE_H

#if defined(__GNUC__)
#define RBEXPORT_INLINE [[gnu::always_inline]] inline
#else
#define RBEXPORT_INLINE inline
#endif

#endif

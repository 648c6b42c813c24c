# SPDX-License-Identifier: MIT
# Run by `cmake --install` (and CPack): makes rbdump's manual page for the prefix of this install
# and installs it. The page names the directory of the installed documents, which is known only
# now: `cmake --install --prefix DIR` chooses it after the build.
#   RBDUMP_MAN_IN: docs/rbdump.1.in; RBDUMP_MAN_WORK: a build-tree directory to make it in;
#   RBDUMP_MAN_DOCDIR, RBDUMP_MAN_MANDIR: the doc and man directories, relative to the prefix
#   or absolute; PROJECT_VERSION; RBFILTER_GZIP: gzip, or empty to install it uncompressed.
# CMAKE_INSTALL_PREFIX is the prefix of this install: `--prefix DIR`, or the configured one (CPack
# and DESTDIR stage below it).
foreach(kind DOCDIR MANDIR)
  if(IS_ABSOLUTE "${RBDUMP_MAN_${kind}}")
    set(${kind} "${RBDUMP_MAN_${kind}}")
  else()
    set(${kind} "${CMAKE_INSTALL_PREFIX}/${RBDUMP_MAN_${kind}}")
  endif()
endforeach()
set(RBDUMP_DOC_DIR "${DOCDIR}")
set(page "${RBDUMP_MAN_WORK}/rbdump.1")
configure_file("${RBDUMP_MAN_IN}" "${page}" @ONLY)
if(RBFILTER_GZIP)
  # -n leaves out the name and time, so the same page always gives the same bytes.
  execute_process(COMMAND "${RBFILTER_GZIP}" -9 -n -k -f "${page}" COMMAND_ERROR_IS_FATAL ANY)
  set(page "${page}.gz")
endif()
file(INSTALL DESTINATION "${MANDIR}/man1" TYPE FILE FILES "${page}")

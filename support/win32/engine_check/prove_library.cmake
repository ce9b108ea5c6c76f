# Run by each build that links the emulator intercept, with LIBRARY, the archive that it links; CHECKED_SUM, the MD5 of
# the contents that the check passed; and MARK, a file that the configure depends on. Stops the build unless the
# archive has those contents. Before it stops, it writes the archive's sum to the mark, whose newer time has the next
# build configure again, and so check the archive anew.
if(NOT EXISTS ${LIBRARY})
    message(FATAL_ERROR "The emulator library ${LIBRARY} is gone since its check; configure the build again.")
endif()
file(MD5 ${LIBRARY} sum)
if(sum STREQUAL CHECKED_SUM)
    return()
endif()
file(WRITE ${MARK} "${sum}\n")
message(FATAL_ERROR "The emulator library ${LIBRARY} is not the one that passed the check for the intercept: its "
                    "contents have changed since, whatever its time says. The next build checks it again.")

# How the pavola binary is linked. A farm starts pavola once for each band,
# so the start counts: linked whole as a static position-independent
# program, a run maps no shared library and binds no symbol (a quarter of
# a millisecond less a run than with the C library shared), and keeps the
# address randomisation of a PIE. Relative relocations packed (DT_RELR)
# keep its self-relocation as short as a non-PIE program's start.
#
# The fault-injection suites preload a library into pavola, which only a
# dynamic program takes: they run pavola_preloadable, the same objects
# linked with the C library shared. The sanitizers bring runtimes of their
# own and are linked dynamically.
option(PAVOLA_STATIC "Link pavola as a static position-independent program" ON)

set(PAVOLA_STATIC_LINK_OPTIONS "")
if(PAVOLA_STATIC AND NOT PAVOLA_SANITIZE AND NOT PAVOLA_TSAN)
  include(CheckCXXSourceRuns)
  # Tried as built: a table of pointers (relative relocations) must read
  # back right, and a thread must run, in the linked program.
  set(STATIC_LINK_PROBE [=[
    #include <cstring>
    #include <thread>
    static const char* const NAMES[] = {"a", "bb", "ccc"};
    int main() {
      int length = 0;
      std::thread worker([&] { length = int(std::strlen(NAMES[2])); });
      worker.join();
      return length == 3 ? 0 : 1;
    }]=])
  set(CMAKE_REQUIRED_FLAGS -fPIE)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie -Wl,-z,pack-relative-relocs)
  check_cxx_source_runs("${STATIC_LINK_PROBE}" PAVOLA_STATIC_PIE_PACKED)
  if(PAVOLA_STATIC_PIE_PACKED)
    set(PAVOLA_STATIC_LINK_OPTIONS ${CMAKE_REQUIRED_LINK_OPTIONS})
  else()
    set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
    check_cxx_source_runs("${STATIC_LINK_PROBE}" PAVOLA_STATIC_PIE)
    if(PAVOLA_STATIC_PIE)
      set(PAVOLA_STATIC_LINK_OPTIONS ${CMAKE_REQUIRED_LINK_OPTIONS})
    endif()
  endif()
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(NOT PAVOLA_STATIC_LINK_OPTIONS)
    message(STATUS "pavola: no static PIE here; linked with the C library shared")
  endif()
endif()

# Links `target` as pavola is linked: static where that works, otherwise
# (and for the preloadable twin) with the C++ runtime linked in, which
# still keeps the loader's work at start to the C library.
function(pavola_link_program target static)
  if(static AND PAVOLA_STATIC_LINK_OPTIONS)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_link_options(${target} PRIVATE ${PAVOLA_STATIC_LINK_OPTIONS})
  elseif(NOT PAVOLA_SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()

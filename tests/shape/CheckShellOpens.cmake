# cmake -DROOT=<source tree> -P CheckShellOpens.cmake
# Every address or folder the program opens goes through ui/OpenOrTell,
# which tells the owner when the desktop could not open it:
#  - only ui/PopupFrame.cpp, the shell stand-in, names QDesktopServices;
#  - ShellOpen, the stand-in's one entry, is called only there and by the
#    tray's document opener (which tells the owner itself);
#  - the popup frame's OpenUrl and OpenFolder are called only from
#    ui/OpenOrTell.cpp.
# The tests (tests/) and build trees (a folder with a CMakeCache.txt) are
# not looked at. Fails (FATAL_ERROR) naming every call out of place.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ROOT OR NOT IS_DIRECTORY "${ROOT}")
  message(FATAL_ERROR "no source tree: '${ROOT}'")
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)

# Each rule: its name, its regex and the files allowed to match it
# (relative to ROOT, separated by commas).
set(rule_names "the shell named" "the shell called" "an open that tells nobody")
set(rule_regexes "QDesktopServices" "ShellOpen\\(" "PopupFrame\\(\\)\\.Open(Url|Folder)\\(")
set(rule_allowed "ui/PopupFrame.cpp" "ui/PopupFrame.cpp,ui/PopupFrame.h,tray/TrayHost.cpp" "ui/OpenOrTell.cpp")

file(GLOB tops RELATIVE "${ROOT}" "${ROOT}/*")
set(files "")
foreach(top ${tops})
  if(NOT IS_DIRECTORY "${ROOT}/${top}" OR top STREQUAL "tests" OR top MATCHES "^\\."
     OR EXISTS "${ROOT}/${top}/CMakeCache.txt")
    continue()
  endif()
  file(GLOB_RECURSE found RELATIVE "${ROOT}" "${ROOT}/${top}/*.cpp" "${ROOT}/${top}/*.h")
  list(APPEND files ${found})
endforeach()
list(LENGTH files file_count)

set(faults "")
foreach(file ${files})
  file(READ "${ROOT}/${file}" text)
  foreach(index RANGE 2)
    list(GET rule_names ${index} what)
    list(GET rule_regexes ${index} regex)
    list(GET rule_allowed ${index} allowed)
    string(REPLACE "," ";" allowed "${allowed}")
    if(NOT text MATCHES "${regex}" OR file IN_LIST allowed)
      continue()
    endif()
    # One list item a line: the characters a CMake list would take apart
    # (";") or hold together ("[", "]") are set aside, then put back.
    string(REPLACE ";" "<semicolon>" lines "${text}")
    string(REPLACE "[" "<open>" lines "${lines}")
    string(REPLACE "]" "<close>" lines "${lines}")
    string(REPLACE "\n" ";" lines "${lines}")
    set(number 0)
    foreach(line IN LISTS lines)
      math(EXPR number "${number} + 1")
      if(line MATCHES "${regex}")
        string(STRIP "${line}" line)
        list(APPEND faults "${file}:${number}: ${what}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " listed)
  string(REPLACE "<semicolon>" ";" listed "${listed}")
  string(REPLACE "<open>" "[" listed "${listed}")
  string(REPLACE "<close>" "]" listed "${listed}")
  message(FATAL_ERROR "shell opens broken (open it through ui/OpenOrTell.h):\n  ${listed}")
endif()
if(file_count EQUAL 0)
  message(FATAL_ERROR "shell opens broken: no source files under '${ROOT}'")
endif()
message(STATUS "shell opens kept: ${file_count} files, every open through ui/OpenOrTell")

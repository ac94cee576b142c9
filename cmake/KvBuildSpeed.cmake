# Build speed: what makes a fresh build (CI, no compiler cache) fast on a
# machine with few cores. None of it changes what is built or tested.
#
#   KV_LIGHT_DEBUG_INFO  RelWithDebInfo with line tables only (-g1): stack
#                     traces and sanitizer reports keep their files and
#                     lines; OFF gives full debug info for a debugger.
#   KV_LIGHT_TESTS    the test programs (tests/) compile at -O1: a file of
#                     many test cases spends most of its time in -O2 code
#                     generation of the cases' bodies. The code under test
#                     keeps the build's level. Test programs whose sources
#                     declare no QObject go without moc.
#   KV_UNITY          unity builds: each target compiles its files in
#                     batches of eight, one compiler run a batch. Each
#                     file otherwise pays again for the header, the inline
#                     functions and templates it shares with the others.
#                     OFF by default: a change recompiles its whole batch.
#                     scripts/test (CI) turns it on.
#
# kv_build_speed_flags() runs before the targets are made, kv_light_tests()
# after all of them exist (it reads their sources).

option(KV_LIGHT_DEBUG_INFO "RelWithDebInfo keeps line tables only (-g1)" ON)
option(KV_UNITY "Unity builds of every target, eight files a batch" OFF)
option(KV_LIGHT_TESTS "Test programs at -O1, and without moc where they declare no QObject" ON)

function(kv_build_speed_flags)
  if(KV_LIGHT_DEBUG_INFO)
    add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)
  endif()
  if(KV_UNITY)
    set(CMAKE_UNITY_BUILD ON PARENT_SCOPE)
    set(CMAKE_UNITY_BUILD_BATCH_SIZE 8 PARENT_SCOPE)
  endif()
endfunction()

# kv_light_tests(): the test programs' own flags (KV_LIGHT_TESTS).
function(kv_light_tests)
  if(NOT KV_LIGHT_TESTS)
    return()
  endif()
  _kv_collect_targets(${CMAKE_SOURCE_DIR}/tests targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
      continue()
    endif()
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
    # moc reads a target's listed sources and the header beside each source.
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    set(needs_moc FALSE)
    foreach(source ${sources})
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
      get_filename_component(stem ${path} NAME_WLE)
      get_filename_component(folder ${path} DIRECTORY)
      foreach(file ${path} ${folder}/${stem}.h)
        if(EXISTS ${file})
          file(STRINGS ${file} declares REGEX "Q_(OBJECT|GADGET|NAMESPACE)")
          if(declares)
            set(needs_moc TRUE)
          endif()
        endif()
      endforeach()
    endforeach()
    if(NOT needs_moc)
      set_target_properties(${target} PROPERTIES AUTOMOC OFF)
    endif()
  endforeach()
endfunction()

# Build speed: what makes a fresh build (CI, no compiler cache) fast on a
# machine with few cores. None of it changes what is built or tested.
#
#   KV_PCH            precompiled headers: one per kind of target (Qt Core,
#                     Qt Gui, Qt Widgets; with GoogleTest or not), built
#                     once by the first target of its kind and reused by the
#                     others (REUSE_FROM). Most of a file's compile time is
#                     spent reading the Qt and GoogleTest headers.
#   KV_FAST_LINKER    link with mold, else lld, else the compiler's default.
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
# kv_build_speed_flags() runs before the targets are made, kv_reuse_pch()
# and kv_light_tests() after all of them exist (they read their link
# closures and sources).

option(KV_PCH "Precompiled headers shared between targets of the same kind" ON)
option(KV_FAST_LINKER "Link with mold or lld where present" ON)
option(KV_LIGHT_DEBUG_INFO "RelWithDebInfo keeps line tables only (-g1)" ON)
option(KV_UNITY "Unity builds of every target, eight files a batch" OFF)
option(KV_LIGHT_TESTS "Test programs at -O1, and without moc where they declare no QObject" ON)

function(kv_build_speed_flags)
  if(KV_PCH)
    # A header that does not fit a target's flags is silently skipped by the
    # compiler (slow, not wrong): say so in the build log.
    add_compile_options(-Winvalid-pch -Wno-error=invalid-pch)
  endif()
  if(KV_LIGHT_DEBUG_INFO)
    add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)
  endif()
  if(KV_UNITY)
    set(CMAKE_UNITY_BUILD ON PARENT_SCOPE)
    set(CMAKE_UNITY_BUILD_BATCH_SIZE 8 PARENT_SCOPE)
  endif()
  if(NOT KV_FAST_LINKER)
    return()
  endif()
  include(CheckLinkerFlag)
  foreach(linker mold lld)
    check_linker_flag(CXX -fuse-ld=${linker} KV_LINKER_${linker})
    if(KV_LINKER_${linker})
      add_link_options(-fuse-ld=${linker})
      message(STATUS "Linking with ${linker}")
      return()
    endif()
  endforeach()
  message(STATUS "Neither mold nor lld found: linking with the default linker")
endfunction()

# The headers of each kind; each kind's macros (QT_GUI_LIB, QT_WIDGETS_LIB)
# are the same for every target of the kind, so the header is valid for all.
set(_kv_pch_core
  <algorithm> <atomic> <chrono> <functional> <map> <memory> <mutex> <optional>
  <string> <thread> <vector>
  <QByteArray> <QCoreApplication> <QDir> <QFile> <QFileInfo> <QHash> <QList>
  <QMap> <QObject> <QPointer> <QRegularExpression> <QString> <QStringList>
  <QTemporaryDir> <QThread> <QTimer> <QVariant>)
set(_kv_pch_gui <QGuiApplication> <QImage> <QPainter> <QPixmap>)
set(_kv_pch_widgets <QApplication> <QKeyEvent> <QLabel> <QLineEdit> <QMouseEvent> <QWidget>)
set(_kv_pch_gtest <gtest/gtest.h> <gmock/gmock.h>)

# kv_pch_<kind>: an object library that only builds the header of its kind.
# It links the kind's libraries and nothing else (Qt Test's macros are
# given as its programs have them, without the library's other macros): the compiler refuses a
# header built with a macro the using file lacks (QT_DBUS_LIB of a library
# that links D-Bus), so the header is built with the fewest macros.
function(_kv_pch_donor kind headers closure defines)
  set(libs Qt6::Core)
  foreach(lib Qt6::Gui Qt6::Widgets GTest::gtest GTest::gmock)
    if(lib IN_LIST closure)
      list(APPEND libs ${lib})
    endif()
  endforeach()
  set(source ${CMAKE_BINARY_DIR}/kv_pch/${kind}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// The precompiled header of the ${kind} targets.\n")
  add_library(kv_pch_${kind} OBJECT ${source})
  target_link_libraries(kv_pch_${kind} PRIVATE ${libs})
  target_compile_definitions(kv_pch_${kind} PRIVATE ${defines})
  set_target_properties(kv_pch_${kind} PROPERTIES AUTOMOC OFF)
  list(TRANSFORM headers PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
  list(TRANSFORM headers APPEND ">")
  target_precompile_headers(kv_pch_${kind} PRIVATE ${headers})
endfunction()

function(kv_reuse_pch)
  if(NOT KV_PCH)
    return()
  endif()
  _kv_collect_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    if(NOT sources)
      continue()
    endif()
    _kv_link_closure(closure ${target})
    set(kind core)
    set(headers ${_kv_pch_core})
    if(Qt6::Gui IN_LIST closure)
      set(kind gui)
      list(APPEND headers ${_kv_pch_gui})
    endif()
    if(Qt6::Widgets IN_LIST closure)
      set(kind widgets)
      list(APPEND headers ${_kv_pch_widgets})
    endif()
    if(GTest::gtest IN_LIST closure)
      string(APPEND kind _gtest)
      list(APPEND headers ${_kv_pch_gtest})
    endif()
    # Qt Test defines QT_TESTCASE_BUILDDIR and QT_TESTCASE_SOURCEDIR as a
    # target's own folders: its programs share one header per folder.
    set(defines "")
    if(Qt6::Test IN_LIST closure)
      get_target_property(source_dir ${target} SOURCE_DIR)
      get_target_property(binary_dir ${target} BINARY_DIR)
      file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${source_dir})
      string(MAKE_C_IDENTIFIER "${folder}" folder)
      string(APPEND kind _qtest_${folder})
      set(defines QT_TESTLIB_LIB QT_TESTCASE_BUILDDIR="${binary_dir}"
                  QT_TESTCASE_SOURCEDIR="${source_dir}")
    endif()
    if(NOT TARGET kv_pch_${kind})
      _kv_pch_donor(${kind} "${headers}" "${closure}" "${defines}")
    endif()
    target_precompile_headers(${target} REUSE_FROM kv_pch_${kind})
  endforeach()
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

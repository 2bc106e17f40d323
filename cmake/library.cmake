# veldora_library(NAME FOLDER [DEPS targets...] [PRIVATE targets...] [EXCLUDE files...])
# Compiles the .cpp files directly inside FOLDER (not its sub-folders: each
# sub-folder is a room of its own) into the object library NAME. DEPS name
# what the room uses, as they would for a static library. Nothing links NAME
# itself: veldora_core_library() gathers every room into the one shared
# library the tests and benches link, and veldora_link_rooms() puts a room and
# the rooms below it straight into a program that must stand alone.
set_property(GLOBAL PROPERTY VELDORA_LIBRARY_FOLDERS "")
set_property(GLOBAL PROPERTY VELDORA_ROOMS "")

# The warnings the program's own code is compiled with.
function(veldora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()

# Object files that go into the shared library must be position independent.
# Without -fno-semantic-interposition GCC would also stop inlining and
# specialising our own functions across a file, as if another library could
# replace them at run time, which none of ours is meant to.
function(veldora_object_settings target)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${target} PRIVATE -fno-semantic-interposition)
endfunction()

function(veldora_library name folder)
  cmake_parse_arguments(A "" "" "DEPS;PRIVATE;EXCLUDE" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  foreach(_x ${A_EXCLUDE})
    list(REMOVE_ITEM _srcs ${CMAKE_SOURCE_DIR}/${folder}/${_x})
  endforeach()
  if(NOT _srcs)
    message(FATAL_ERROR "${folder} has no sources for ${name}")
  endif()
  add_library(${name} OBJECT ${_srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  veldora_warnings(${name})
  veldora_object_settings(${name})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE})
  if(TARGET veldora_pch)
    target_precompile_headers(${name} REUSE_FROM veldora_pch)
  endif()
  if(VELDORA_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VELDORA_UNITY})
    # In a batch each source counts as an included file, and GCC then warns
    # about a class whose member has a type of the file's anonymous namespace,
    # which is only a concern in real headers.
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  set_property(GLOBAL APPEND PROPERTY VELDORA_LIBRARY_FOLDERS ${folder})
  set_property(GLOBAL APPEND PROPERTY VELDORA_ROOMS ${name})
endfunction()

# The object libraries among ROOTS and everything they use, through the
# header-only interface libraries between them too, into OUT.
function(veldora_rooms_below out)
  set(_todo ${ARGN})
  set(_seen "")
  set(_rooms "")
  while(_todo)
    list(POP_FRONT _todo _t)
    if(NOT TARGET ${_t} OR _t IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen ${_t})
    get_target_property(_type ${_t} TYPE)
    if(_type STREQUAL "OBJECT_LIBRARY")
      list(APPEND _rooms ${_t})
      get_target_property(_uses ${_t} LINK_LIBRARIES)
    elseif(_type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(_uses ${_t} INTERFACE_LINK_LIBRARIES)
    else()
      continue()
    endif()
    if(_uses)
      list(APPEND _todo ${_uses})
    endif()
  endwhile()
  set(${out} ${_rooms} PARENT_SCOPE)
endfunction()

# Links the objects of ROOMS and of every room below them into TARGET itself,
# for the programs that run without the shared library: the program (one file
# to copy, and its start does not wait for a large library to be loaded and
# relocated) and the build's own tools (one of them makes a source of the
# shared library).
function(veldora_link_rooms target)
  veldora_rooms_below(_rooms ${ARGN})
  target_link_libraries(${target} PRIVATE ${_rooms})
endfunction()

# libveldora-core.so: every room in one shared library, beside the programs in
# the build folder. Linking a room straight into a test or bench would give
# the program two copies of its state; veldora_link_core() links the shared
# library in place of each room named.
function(veldora_core_library)
  get_property(_rooms GLOBAL PROPERTY VELDORA_ROOMS)
  veldora_rooms_below(_all ${_rooms})
  add_library(veldora_core SHARED)
  set_target_properties(veldora_core PROPERTIES
    OUTPUT_NAME veldora-core
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  # The objects of every room go in; those linking the library get the rooms'
  # include folders and the third-party libraries they use, but no objects.
  target_link_libraries(veldora_core PUBLIC ${_all})
  target_link_options(veldora_core PRIVATE -Wl,--no-undefined)
endfunction()

function(veldora_link_core target)
  set(_libs "")
  foreach(_l ${ARGN})
    if(TARGET ${_l})
      get_target_property(_type ${_l} TYPE)
      if(_type STREQUAL "OBJECT_LIBRARY")
        set(_l veldora_core)
      endif()
    endif()
    list(APPEND _libs ${_l})
  endforeach()
  list(REMOVE_DUPLICATES _libs)
  target_link_libraries(${target} PRIVATE ${_libs})
endfunction()

# veldora_module(TARGET FILE SOURCE [LIBS targets...])
# A module the program loads at run time (core/base/module.h), FILE.so beside
# the program: SOURCE and the libraries it wraps, nothing of the program (its
# kit header is all it shares), exporting only its entry point.
function(veldora_module target file source)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  add_library(${target} MODULE ${CMAKE_SOURCE_DIR}/${source})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${file} PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  veldora_warnings(${target})
  target_link_libraries(${target} PRIVATE ${A_LIBS})
  target_link_options(${target} PRIVATE -Wl,--no-undefined)
  get_filename_component(_folder ${source} DIRECTORY)
  set_property(GLOBAL APPEND PROPERTY VELDORA_LIBRARY_FOLDERS ${_folder})
endfunction()

# A source file in a folder that no library builds would silently drop out of
# the program: refuse to configure instead.
function(veldora_check_every_source_has_a_library)
  get_property(_folders GLOBAL PROPERTY VELDORA_LIBRARY_FOLDERS)
  foreach(top core records accounting documents gst exchange exports shell network pdf platform app)
    file(GLOB_RECURSE _all CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${top}/*.cpp)
    foreach(src ${_all})
      get_filename_component(_dir ${src} DIRECTORY)
      file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${_dir})
      if(NOT _rel IN_LIST _folders AND NOT src STREQUAL "${CMAKE_SOURCE_DIR}/app/main.cpp")
        message(FATAL_ERROR "${src} is in no library: declare its folder with veldora_library()")
      endif()
    endforeach()
  endforeach()
endfunction()

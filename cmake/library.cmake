# veldora_library(NAME FOLDER [DEPS targets...] [PRIVATE targets...] [EXCLUDE files...])
# Builds the .cpp files directly inside FOLDER (not its sub-folders: each
# sub-folder is a room of its own) into the static library NAME.
set_property(GLOBAL PROPERTY VELDORA_LIBRARY_FOLDERS "")

function(veldora_library name folder)
  cmake_parse_arguments(A "" "" "DEPS;PRIVATE;EXCLUDE" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  foreach(_x ${A_EXCLUDE})
    list(REMOVE_ITEM _srcs ${CMAKE_SOURCE_DIR}/${folder}/${_x})
  endforeach()
  if(NOT _srcs)
    message(FATAL_ERROR "${folder} has no sources for ${name}")
  endif()
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)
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
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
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

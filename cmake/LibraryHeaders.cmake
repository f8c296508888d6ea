# Each library exports only its own folder of headers. The folder is reached
# through a link under the build tree, so that "common/X.h" or
# "client/core/X.h" is found only by a target that links the library holding
# it: a header included from a library above fails to compile instead of
# quietly tying the layers together.
#
#   kiv_library_headers(TARGET FOLDER)    e.g. kiv_library_headers(kiv_common common)
function(kiv_library_headers target folder)
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT IS_SYMLINK ${root}/${folder})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${root})
endfunction()

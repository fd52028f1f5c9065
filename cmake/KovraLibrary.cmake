# kovra_export_folder(<target>)
#
# Lets <target> and its users include the headers of <target>'s own folder of src/ by their
# paths from src/ ("log/untLog.h"), and nothing else of src/: a library sees another's headers
# only by linking it, so an include across the layers that skips the link fails to build.
#
# The folder is reached through an include root of the library's own in the build tree, which
# holds one symbolic link: <build>/include/<target>/<folder> -> src/<folder>.
function(kovra_export_folder target)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
endfunction()

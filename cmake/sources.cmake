# A program's sources lie in one folder per subsystem below its src/. Every
# folder is on the include path, so headers are included by their name alone.
function(lumeport_sources var dir)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h ${dir}/*.ui ${dir}/*.qrc)
  set(${var} ${files} PARENT_SCOPE)
endfunction()

function(lumeport_source_folders target visibility dir)
  file(GLOB entries LIST_DIRECTORIES true ${dir}/*)
  set(folders ${dir})
  foreach(entry ${entries})
    if(IS_DIRECTORY ${entry})
      list(APPEND folders ${entry})
    endif()
  endforeach()
  target_include_directories(${target} ${visibility} ${folders})
  set_target_properties(${target} PROPERTIES AUTOUIC_SEARCH_PATHS "${folders}")
endfunction()

# The program's rooms as libraries. A room is a static library of one folder's sources that links the
# room below it, and through it every room further down, so that what it may use is what it links.
# Its sources find the headers they include as "room/File.h" in their own room and in the rooms it
# links, and nowhere else: each room offers its headers through a folder of the build tree,
# rooms/<room>, that holds one link named after the room (rooms/zip/zip -> <source>/zip), and the
# source root is on no include path. An include of a room above, or of one it does not link, fails
# to compile: "fatal error: run/ArchiveRun.h: No such file or directory". tests/layers.sh states the
# order and checks what no compiler does (system headers outside os/).
#
#   orvandel_room(<room> [BELOW <room>] [FACE <header>...] SOURCES <source>...)
#
# FACE: the only headers the room offers the rooms above (os/: its declared interface, not the
# implementations in os/posix/ and os/windows/); its own sources see the whole folder, through
# rooms/<room>-inside. Without FACE a room offers every header of its folder.

set(ORVANDEL_ROOMS_SOURCE ${CMAKE_CURRENT_LIST_DIR}/..)
# The platform layer's declared interface: what the rooms above os/ may include of it.
set(ORVANDEL_OS_FACE Display.h Error.h Files.h Handle.h Module.h Options.h Paths.h Pause.h System.h Text.h)
set_property(GLOBAL PROPERTY ORVANDEL_ROOMS "")

function(orvandel_room room)
  cmake_parse_arguments(PARSE_ARGV 1 ROOM "" "BELOW" "FACE;SOURCES")
  get_filename_component(source ${ORVANDEL_ROOMS_SOURCE}/${room} ABSOLUTE)
  set(face ${CMAKE_BINARY_DIR}/rooms/${room})
  add_library(orvandel_${room} STATIC ${ROOM_SOURCES})
  if(ROOM_FACE)
    if(IS_SYMLINK ${face}/${room})  # a link to the sources would take the header links in
      message(FATAL_ERROR "${face}/${room} links to the room's folder: remove it and configure again")
    endif()
    file(MAKE_DIRECTORY ${face}/${room})
    foreach(header ${ROOM_FACE})
      file(CREATE_LINK ${source}/${header} ${face}/${room}/${header} SYMBOLIC)
    endforeach()
    set(inside ${CMAKE_BINARY_DIR}/rooms/${room}-inside)
    file(MAKE_DIRECTORY ${inside})
    file(CREATE_LINK ${source} ${inside}/${room} SYMBOLIC)
    target_include_directories(orvandel_${room} BEFORE PRIVATE ${inside})
  else()
    file(MAKE_DIRECTORY ${face})
    file(CREATE_LINK ${source} ${face}/${room} SYMBOLIC)
  endif()
  target_include_directories(orvandel_${room} PUBLIC ${face})
  if(ROOM_BELOW)
    target_link_libraries(orvandel_${room} PUBLIC orvandel_${ROOM_BELOW})
  endif()
  set_property(GLOBAL APPEND PROPERTY ORVANDEL_ROOMS orvandel_${room})
endfunction()

# The layer rules, checked by resolving every include of every source file
# under the libraries' folders (nested folders, tests and .inl files too) to
# the file it names. Run as
#   cmake -DROOT=<source folder> -P check_layers.cmake
# Fails with one line per offending include or folder cycle.
#
# Rules:
# - each library's files (its tests included) include headers of the
#   libraries listed for it below and of no other folder of ours;
# - a file in one of the client's module folders (client/<module>/..., its
#   tests included) includes no file at client/'s top and nothing of the
#   program's own tests in client/tests: the game holds the modules;
# - the client's module folders form layers: no two of them include each
#   other, directly or through others.
#
# A quoted include names a file relative to the including file's folder, else
# relative to the source root; an angle include names one relative to the
# source root. A quoted include that names no file is judged by its text, as
# the compiler's root-relative search would find it; an angle include that
# names no file of ours is a system header.

cmake_minimum_required(VERSION 3.25)
get_filename_component(ROOT "${ROOT}" ABSOLUTE)

set(ours base game net server engine client tools bench fuzz)

set(allowed_base base)
set(allowed_game base game)
set(allowed_net base game net)
set(allowed_server base game net server)
set(allowed_engine base engine)
set(allowed_client base game net engine client)
# The client's tests play in-process matches against the server.
set(allowed_client_tests ${allowed_client} server)
# The server's tests run matches of the bots the load tools drive.
set(allowed_server_tests ${allowed_server} tools)

set(source_globs *.cpp *.hpp *.h *.hh *.hxx *.cc *.cxx *.inl *.ipp *.tpp)

# The file an include line names, relative to ROOT, in `out`; empty when it
# names a system header or a file outside the source tree.
function(resolve_include out file line)
  set(${out} "" PARENT_SCOPE)
  get_filename_component(folder ${file} DIRECTORY)
  if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
    set(written "${CMAKE_MATCH_1}")
    cmake_path(ABSOLUTE_PATH written BASE_DIRECTORY ${folder} NORMALIZE OUTPUT_VARIABLE beside)
    cmake_path(ABSOLUTE_PATH written BASE_DIRECTORY ${ROOT} NORMALIZE OUTPUT_VARIABLE from_root)
    if(EXISTS ${beside} AND NOT IS_DIRECTORY ${beside})
      set(target ${beside})
    elseif(written MATCHES "^\\.\\.?/")
      set(target ${beside})
    else()
      set(target ${from_root})
    endif()
  elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>")
    set(written "${CMAKE_MATCH_1}")
    cmake_path(ABSOLUTE_PATH written BASE_DIRECTORY ${ROOT} NORMALIZE OUTPUT_VARIABLE target)
    if(NOT EXISTS ${target} OR IS_DIRECTORY ${target})
      return()
    endif()
  else()
    return()
  endif()
  file(RELATIVE_PATH shown ${ROOT} ${target})
  if(shown MATCHES "^\\.\\./")
    return()
  endif()
  set(${out} ${shown} PARENT_SCOPE)
endfunction()

set(faults "")
set(modules "")

foreach(lib base game net server engine client)
  set(patterns "")
  foreach(glob ${source_globs})
    list(APPEND patterns ${ROOT}/${lib}/${glob})
  endforeach()
  file(GLOB_RECURSE files ${patterns})
  foreach(file ${files})
    file(RELATIVE_PATH shown ${ROOT} ${file})
    if(shown MATCHES "/tests/" AND DEFINED allowed_${lib}_tests)
      set(allowed ${allowed_${lib}_tests})
    else()
      set(allowed ${allowed_${lib}})
    endif()
    # client/<module>/... is a module's file; client/tests is the program's.
    set(module "")
    if(shown MATCHES "^client/([^/]+)/" AND NOT CMAKE_MATCH_1 STREQUAL "tests")
      set(module ${CMAKE_MATCH_1})
      list(APPEND modules ${module})
    endif()

    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${lines})
      resolve_include(target ${file} "${line}")
      if(NOT target)
        continue()
      endif()
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*" "" written "${line}")
      string(STRIP "${written}" written)
      set(what "${shown} includes ${target}")
      if(NOT written MATCHES "^\"([^\"]*)\"" OR NOT CMAKE_MATCH_1 STREQUAL target)
        string(APPEND what " (as ${written})")
      endif()

      string(REGEX MATCH "^[^/]+" top "${target}")
      if(top IN_LIST ours AND NOT top IN_LIST allowed)
        string(APPEND faults "${what}\n")
      endif()

      if(module)
        if(target MATCHES "^client/[^/]+$")
          string(APPEND faults "${what}: a module includes a header at client/'s top\n")
        elseif(target MATCHES "^client/tests/")
          string(APPEND faults "${what}: a module includes the program's own tests\n")
        elseif(target MATCHES "^client/([^/]+)/" AND NOT CMAKE_MATCH_1 STREQUAL module)
          set(other ${CMAKE_MATCH_1})
          list(APPEND reaches_${module} ${other})
          if(NOT DEFINED witness_${module}_${other})
            set(witness_${module}_${other} "${what}")
          endif()
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

# Folder cycles: for each module, a breadth-first walk along the includes
# between folders; reaching the start again is a cycle, reported once by its
# smallest member with the include that makes each of its steps.
list(REMOVE_DUPLICATES modules)
list(SORT modules)
foreach(start ${modules})
  set(queue ${start})
  set(seen ${start})
  set(found "")
  while(queue AND NOT found)
    list(POP_FRONT queue here)
    set(next ${reaches_${here}})
    if(next)
      list(REMOVE_DUPLICATES next)
      list(SORT next)
    endif()
    foreach(there ${next})
      if(there STREQUAL start)
        set(found ${here})
        break()
      elseif(NOT there IN_LIST seen)
        list(APPEND seen ${there})
        list(APPEND queue ${there})
        set(parent_${there} ${here})
      endif()
    endforeach()
  endwhile()
  if(NOT found)
    continue()
  endif()
  # The path start -> ... -> found, then back to start.
  set(cycle ${found})
  set(step ${found})
  while(NOT step STREQUAL start)
    set(step ${parent_${step}})
    list(PREPEND cycle ${step})
  endwhile()
  set(members ${cycle})
  list(SORT members)
  list(GET members 0 smallest)
  if(NOT smallest STREQUAL start)
    continue()
  endif()
  list(APPEND cycle ${start})
  list(JOIN cycle " -> client/" path)
  string(APPEND faults "client module folders include each other: client/${path}\n")
  list(LENGTH cycle count)
  math(EXPR last "${count} - 2")
  foreach(i RANGE 0 ${last})
    math(EXPR j "${i} + 1")
    list(GET cycle ${i} a)
    list(GET cycle ${j} b)
    string(APPEND faults "  ${witness_${a}_${b}}\n")
  endforeach()
endforeach()

if(faults)
  # Printed as they stand (a fatal error's text is re-wrapped), then failed.
  message("layer rules broken:\n${faults}")
  message(FATAL_ERROR "the layer rules above are broken")
endif()

# The layer rules, checked by scanning includes: each library's files (its
# tests included) may include headers of the libraries listed for it and of
# no other folder of ours. Run as
#   cmake -DROOT=<source folder> -P check_layers.cmake
# Fails with one line per offending include.

cmake_minimum_required(VERSION 3.25)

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

set(faults "")
foreach(lib base game net server engine client)
  foreach(part lib tests)
    if(part STREQUAL "lib")
      set(dir ${ROOT}/${lib})
      set(allowed ${allowed_${lib}})
    else()
      set(dir ${ROOT}/${lib}/tests)
      if(DEFINED allowed_${lib}_tests)
        set(allowed ${allowed_${lib}_tests})
      else()
        set(allowed ${allowed_${lib}})
      endif()
    endif()
    file(GLOB files ${dir}/*.cpp ${dir}/*.hpp)
    foreach(file ${files})
      file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
      foreach(line ${includes})
        string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" header "${line}")
        string(REGEX MATCH "^[^/]+" top "${header}")
        if(top IN_LIST ours AND NOT top IN_LIST allowed)
          file(RELATIVE_PATH shown ${ROOT} ${file})
          string(APPEND faults "${shown} includes ${header}\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

# The client's modules are parts the game holds: nothing in a module folder
# (its tests included) reaches back up to the game or the program around it.
file(GLOB module_files ${ROOT}/client/*/*.cpp ${ROOT}/client/*/*.hpp
                       ${ROOT}/client/*/tests/*.cpp ${ROOT}/client/*/tests/*.hpp)
foreach(file ${module_files})
  file(RELATIVE_PATH shown ${ROOT} ${file})
  if(shown MATCHES "^client/tests/")
    continue()  # the program's own tests, not a module's
  elseif(shown MATCHES "/tests/")
    set(allowed ${allowed_client_tests})
  else()
    set(allowed ${allowed_client})
  endif()
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" header "${line}")
    string(REGEX MATCH "^[^/]+" top "${header}")
    if((top IN_LIST ours AND NOT top IN_LIST allowed) OR header MATCHES "^client/(game|app)\\.hpp$")
      string(APPEND faults "${shown} includes ${header}\n")
    endif()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "layer rules broken:\n${faults}")
endif()

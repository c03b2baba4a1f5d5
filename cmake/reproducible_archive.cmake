# Makes a .zip or .tar.gz whose bytes depend on nothing but the files it holds and the commit:
# the entries sorted by name, files only, each with the commit's time (SOURCE_DATE_EPOCH when
# set), owner 0 and no owner name, mode 644 or 755 (by the owner's execute bit), zip times in
# UTC, no time in the gzip header.
#
# As a CPack post-build script (pulvane_reproducible_cpack() in cmake/reproducible.cmake): makes
# the package CPack just made (CPACK_PACKAGE_FILES) again from the files it staged; cpack then
# copies that one out and writes its checksum. With pulvane_symbols_archive(), it also makes the
# symbols archive beside the package.
# With -P: -DARCHIVE=<file.zip or file.tar.gz> -DDIR=<folder, the archive's one top folder>
# -DSOURCE_DIR=<the source tree>; writes <file>.sha256 beside the archive too, in sha256sum's
# format.
cmake_minimum_required(VERSION 3.25)

# pulvane_commit_time(<source tree> <variable>): SOURCE_DATE_EPOCH, else the time of the source
# tree's commit, else (a tree outside git) 1980-01-01, the earliest time a zip entry holds.
function(pulvane_commit_time source variable)
  set(epoch $ENV{SOURCE_DATE_EPOCH})
  if("${epoch}" STREQUAL "" AND EXISTS ${source}/.git)
    execute_process(COMMAND git -C ${source} log -1 --format=%ct
      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_VARIABLE error RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "git cannot tell the time of the commit in ${source} (set "
        "SOURCE_DATE_EPOCH instead): ${error}")
    endif()
  elseif("${epoch}" STREQUAL "")
    set(epoch 315532800)
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is '${epoch}', not seconds since 1970")
  endif()
  set(${variable} ${epoch} PARENT_SCOPE)
endfunction()

# pulvane_pack(<archive> <folder> <epoch>)
function(pulvane_pack archive folder epoch)
  cmake_path(GET folder PARENT_PATH parent)
  cmake_path(GET folder FILENAME top)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${parent} ${parent}/${top}/*)
  list(SORT files)
  foreach(file IN LISTS files)
    set(mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    execute_process(COMMAND test -x ${parent}/${file} RESULT_VARIABLE rc)
    if(rc EQUAL 0)
      list(APPEND mode OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
    endif()
    file(CHMOD ${parent}/${file} PERMISSIONS ${mode})
  endforeach()
  list(JOIN files "\n" list)
  set(list_file ${archive}.files)
  file(WRITE ${list_file} "${list}\n")

  file(REMOVE ${archive})
  if(archive MATCHES "[.]zip$")
    # Info-ZIP without extra fields (-X: no owner, no access or change times, which CMake's
    # archiver writes), the files' own times set to the commit's; an entry's DOS time is local
    # time: UTC for everyone.
    find_program(ZIP zip REQUIRED)
    list(TRANSFORM files PREPEND ${parent}/ OUTPUT_VARIABLE paths)
    execute_process(COMMAND touch -d @${epoch} ${paths} RESULT_VARIABLE rc)
    if(rc EQUAL 0)
      execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${ZIP} -X -D -q -9 ${archive} -@
        WORKING_DIRECTORY ${parent} INPUT_FILE ${list_file} RESULT_VARIABLE rc)
    endif()
  elseif(archive MATCHES "[.]tar[.]gz$")
    # GNU tar, which (unlike CMake's archiver) leaves out the owner's name too; gzip -n writes no
    # name or time into its header.
    execute_process(
      COMMAND tar --create --format=gnu --owner=0 --group=0 --numeric-owner --mtime=@${epoch}
              --no-recursion --files-from=${list_file}
      COMMAND gzip -n -9
      WORKING_DIRECTORY ${parent} OUTPUT_FILE ${archive} RESULTS_VARIABLE rc)
    list(REMOVE_DUPLICATES rc)
  else()
    message(FATAL_ERROR "${archive}: only .zip and .tar.gz archives are made here")
  endif()
  file(REMOVE ${list_file})
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot make ${archive} from ${folder}")
  endif()
endfunction()

# pulvane_write_sum(<archive>): <archive>.sha256, in sha256sum's format.
function(pulvane_write_sum archive)
  file(SHA256 ${archive} sum)
  cmake_path(GET archive FILENAME name)
  file(WRITE ${archive}.sha256 "${sum}  ${name}\n")
endfunction()

if(DEFINED CPACK_PACKAGE_FILES)
  pulvane_commit_time(${CPACK_PULVANE_SOURCE_DIR} epoch)
  foreach(package IN LISTS CPACK_PACKAGE_FILES)
    pulvane_pack(${package} ${CPACK_TEMPORARY_DIRECTORY} ${epoch})
  endforeach()
  # The symbols archive of pulvane_symbols_archive(), straight into the packages' folder.
  if(CPACK_PULVANE_SYMBOLS)
    set(name ${CPACK_PACKAGE_FILE_NAME}-symbols)
    set(staged ${CPACK_TOPLEVEL_DIRECTORY}/symbols/${name})
    file(REMOVE_RECURSE ${CPACK_TOPLEVEL_DIRECTORY}/symbols)
    foreach(path_file IN LISTS CPACK_PULVANE_SYMBOLS)
      file(READ ${path_file} debug_file)
      file(COPY ${debug_file} DESTINATION ${staged})
    endforeach()
    pulvane_pack(${CPACK_PACKAGE_DIRECTORY}/${name}.zip ${staged} ${epoch})
    pulvane_write_sum(${CPACK_PACKAGE_DIRECTORY}/${name}.zip)
    message(STATUS "symbols: ${CPACK_PACKAGE_DIRECTORY}/${name}.zip")
  endif()
elseif(DEFINED ARCHIVE)
  pulvane_commit_time(${SOURCE_DIR} epoch)
  pulvane_pack(${ARCHIVE} ${DIR} ${epoch})
  pulvane_write_sum(${ARCHIVE})
endif()

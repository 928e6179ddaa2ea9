# Node.js and npm, for the front-end build and the tests' npm peers.
#
# The node on the PATH is used, with the npm beside it, when it is at least
# the version that frontend/package.json asks for ("engines": ">=X.Y").
# Otherwise (Debian 12's own Node is 18) a pinned Node and npm are taken
# from their packages on the npm registry: each tarball is checked against
# the registry's sha512 (its dist.integrity, in hex here) and unpacked into
# KELTRO_TOOLS_DIR, which the build folders share. The Node package holds
# the official release's `node` binary and nothing else; npm is a package of
# its own, with its dependencies inside. Nothing is installed system-wide.
#
# The official `node` trusts only the certificate authorities built into
# it. Where the system keeps a bundle of those it trusts (with the ones an
# administrator added, such as a station's HTTPS proxy's), the fetched Node
# is run through a small script in the build folder that names that bundle
# in NODE_EXTRA_CA_CERTS (unless the caller set it), so that npm and every
# Node program it starts trust what the system trusts as well.
#
# Sets KELTRO_NODE (the program) and KELTRO_NPM (a command: a list).
include_guard(GLOBAL)

set(KELTRO_TOOLS_DIR ${PROJECT_SOURCE_DIR}/build/tools CACHE PATH
    "Where a Node and npm fetched from the npm registry are unpacked")

# The pinned pair: the npm release that this Node release ships with.
set(keltro_node_version 24.24.0)
set(keltro_node_sha512_x64
    c5837803b5c0718c66a8806db5293b7ea73e6c9cec668203eef3a446dd10d793f6d528dcf4d7683905a4f78618b3c2d035a09484decfd0acf4aae0bb43afbf4c)
set(keltro_node_sha512_arm64
    a71420e8d4b23526c391cfe4a7533e0225562f9a629a5f86c00eea565868fdcc1d27fec41dbc561a5c8ce2b9da0edb1237aa294484506f79add2dce8b250e8b5)
set(keltro_npm_version 11.21.3)
set(keltro_npm_sha512
    e427fe8c4f9772d6e11ffce338ea970be8adcbb79e73f4e4938425dfcb5feb0fb586da76c183c7984e1cd51d44b370d8db6ec0735e3e48bae5609c2406271b4e)

file(READ ${PROJECT_SOURCE_DIR}/frontend/package.json keltro_frontend_package)
string(JSON keltro_node_range GET "${keltro_frontend_package}" engines node)
if(NOT keltro_node_range MATCHES "^>=([0-9.]+)$")
  message(FATAL_ERROR "frontend/package.json: engines.node reads \"${keltro_node_range}\", not \">=X.Y\"")
endif()
set(keltro_node_minimum ${CMAKE_MATCH_1})

# keltro_fetch_npm_package(name version sha512 destination): the package's
# contents in `destination`, unless a previous run left them there. The
# folder appears whole or not at all (unpacked beside it, then renamed).
function(keltro_fetch_npm_package name version sha512 destination)
  file(MAKE_DIRECTORY ${KELTRO_TOOLS_DIR})
  file(LOCK ${KELTRO_TOOLS_DIR}/.lock GUARD FUNCTION)
  if(IS_DIRECTORY ${destination})
    return()
  endif()
  message(NOTICE "Fetching ${name} ${version} from the npm registry into ${KELTRO_TOOLS_DIR}")
  set(url https://registry.npmjs.org/${name}/-/${name}-${version}.tgz)
  set(tarball ${destination}.tgz)
  set(partial ${destination}.partial)
  file(DOWNLOAD ${url} ${tarball} STATUS status TLS_VERIFY ON)
  list(GET status 0 code)
  list(GET status 1 text)
  if(NOT code EQUAL 0)
    file(REMOVE ${tarball})
    message(FATAL_ERROR "Could not fetch ${url}: ${text}. "
                        "Put Node ${keltro_node_minimum} or later with its npm on the PATH instead.")
  endif()
  file(SHA512 ${tarball} actual)
  if(NOT actual STREQUAL sha512)
    file(REMOVE ${tarball})
    message(FATAL_ERROR "${url} is not the pinned package: its SHA-512 is ${actual}, not ${sha512}")
  endif()
  file(REMOVE_RECURSE ${partial})
  file(ARCHIVE_EXTRACT INPUT ${tarball} DESTINATION ${partial})
  file(RENAME ${partial}/package ${destination})
  file(REMOVE_RECURSE ${partial} ${tarball})
endfunction()

find_program(keltro_path_node node NO_CACHE)
find_program(keltro_path_npm npm NO_CACHE)
set(keltro_path_node_version "")
if(keltro_path_node)
  execute_process(COMMAND ${keltro_path_node} --version
                  OUTPUT_VARIABLE keltro_path_node_version OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REGEX REPLACE "^v" "" keltro_path_node_version "${keltro_path_node_version}")
endif()

if(keltro_path_npm AND keltro_path_node_version VERSION_GREATER_EQUAL keltro_node_minimum)
  set(KELTRO_NODE ${keltro_path_node})
  set(KELTRO_NPM ${keltro_path_npm})
else()
  if(CMAKE_HOST_SYSTEM_PROCESSOR STREQUAL "x86_64")
    set(keltro_node_arch x64)
  elseif(CMAKE_HOST_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(keltro_node_arch arm64)
  else()
    message(FATAL_ERROR "Node ${keltro_node_minimum} or later with npm is needed on the PATH "
                        "(none is fetched for ${CMAKE_HOST_SYSTEM_PROCESSOR})")
  endif()
  set(keltro_node_package node-linux-${keltro_node_arch})
  set(keltro_node_dir ${KELTRO_TOOLS_DIR}/${keltro_node_package}-${keltro_node_version})
  set(keltro_npm_dir ${KELTRO_TOOLS_DIR}/npm-${keltro_npm_version})
  keltro_fetch_npm_package(${keltro_node_package} ${keltro_node_version}
                           ${keltro_node_sha512_${keltro_node_arch}} ${keltro_node_dir})
  keltro_fetch_npm_package(npm ${keltro_npm_version} ${keltro_npm_sha512} ${keltro_npm_dir})
  set(KELTRO_NODE ${keltro_node_dir}/bin/node)
  # Debian and Ubuntu, Fedora and its kin, openSUSE.
  foreach(bundle /etc/ssl/certs/ca-certificates.crt /etc/pki/tls/certs/ca-bundle.crt /etc/ssl/ca-bundle.pem)
    if(EXISTS ${bundle})
      set(keltro_node_wrapper ${CMAKE_BINARY_DIR}/tools/node)
      file(CONFIGURE OUTPUT ${keltro_node_wrapper} @ONLY CONTENT [=[#!/bin/sh
# The fetched Node, trusting the system's certificate authorities as well.
if [ -z "${NODE_EXTRA_CA_CERTS+set}" ]; then
  NODE_EXTRA_CA_CERTS=@bundle@
  export NODE_EXTRA_CA_CERTS
fi
exec "@KELTRO_NODE@" "$@"
]=])
      file(CHMOD ${keltro_node_wrapper} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                     WORLD_READ WORLD_EXECUTE)
      set(KELTRO_NODE ${keltro_node_wrapper})
      break()
    endif()
  endforeach()
  set(KELTRO_NPM ${KELTRO_NODE} ${keltro_npm_dir}/bin/npm-cli.js)
endif()
message(STATUS "Node: ${KELTRO_NODE}")

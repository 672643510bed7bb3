# The Windows build (cmake/mingw-toolchain.cmake): base, platform with its Windows backend (the
# process runner service control and the agents share), svc with its Windows backend, and the
# small service program the wine test runs. Third-party headers come through a folder that holds
# only links to them, so the host's /usr/include never enters the build.
set(win_include ${CMAKE_BINARY_DIR}/win-include)
file(MAKE_DIRECTORY ${win_include})
foreach(lib fmt)
  if(NOT EXISTS ${win_include}/${lib})
    file(CREATE_LINK /usr/include/${lib} ${win_include}/${lib} SYMBOLIC)
  endif()
endforeach()
add_library(olvenk_win_headers INTERFACE)
target_include_directories(olvenk_win_headers SYSTEM INTERFACE ${win_include})
target_compile_definitions(olvenk_win_headers INTERFACE FMT_HEADER_ONLY UNICODE _UNICODE WIN32_LEAN_AND_MEAN
  _WIN32_WINNT=0x0A00)

file(GLOB win_base_srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/base/*.cpp)
add_library(olvenk_base STATIC ${win_base_srcs})
target_include_directories(olvenk_base PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(olvenk_base PUBLIC olvenk_win_headers)

file(GLOB win_platform_srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/platform/windows/*.cpp)
add_library(olvenk_platform STATIC ${win_platform_srcs})
target_link_libraries(olvenk_platform PUBLIC olvenk_base)

file(GLOB win_svc_srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/svc/*.cpp ${PROJECT_SOURCE_DIR}/src/svc/detail/*.cpp
  ${PROJECT_SOURCE_DIR}/src/svc/windows/*.cpp)
add_library(olvenk_svc STATIC ${win_svc_srcs})
target_link_libraries(olvenk_svc PUBLIC olvenk_base olvenk_platform advapi32 shell32)

add_executable(svc_test_service ${PROJECT_SOURCE_DIR}/tests/svc/windows/test_service.cpp)
target_link_libraries(svc_test_service PRIVATE olvenk_svc)
set_target_properties(svc_test_service PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# The two Windows agents: model (records and their JSON over header-only Boost.JSON), the Windows
# layer with its real backend, the agents' library, and the two static programs.
if(NOT EXISTS ${win_include}/boost)
  file(CREATE_LINK /usr/include/boost ${win_include}/boost SYMBOLIC)
endif()
add_library(olvenk_win_boost INTERFACE)
target_compile_definitions(olvenk_win_boost INTERFACE BOOST_JSON_NO_LIB BOOST_CONTAINER_NO_LIB BOOST_ALL_NO_LIB)
target_link_libraries(olvenk_win_boost INTERFACE olvenk_win_headers)

file(GLOB win_model_srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/model/*.cpp ${PROJECT_SOURCE_DIR}/src/model/detail/*.cpp)
# The TypeScript declarations are the server's build tool, not the agents'.
list(FILTER win_model_srcs EXCLUDE REGEX "/typescript\\.cpp$")
add_library(olvenk_model STATIC ${win_model_srcs} ${PROJECT_SOURCE_DIR}/agent/boost_json.cpp)
target_link_libraries(olvenk_model PUBLIC olvenk_base olvenk_win_boost)

file(GLOB win_winsys_srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/agent/winsys/*.cpp
  ${PROJECT_SOURCE_DIR}/agent/winsys/win32/*.cpp)
add_library(olvenk_winsys STATIC ${win_winsys_srcs})
target_include_directories(olvenk_winsys PUBLIC ${PROJECT_SOURCE_DIR}/agent)
target_link_libraries(olvenk_winsys PUBLIC olvenk_base olvenk_platform winhttp bcrypt iphlpapi ws2_32 advapi32 shell32 ole32 uuid)

file(GLOB win_agentlib_srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/agent/agentlib/*.cpp)
add_library(olvenk_agentlib STATIC ${win_agentlib_srcs})
find_library(OLVENK_WIN_ZLIB NAMES libz.a z REQUIRED)
target_link_libraries(olvenk_agentlib PUBLIC olvenk_winsys olvenk_model ${OLVENK_WIN_ZLIB})

foreach(agent olvenk-agent olvenk-firstboot)
  add_executable(${agent} ${PROJECT_SOURCE_DIR}/agent/${agent}/main.cpp)
  target_link_libraries(${agent} PRIVATE olvenk_agentlib)
  # Their own folder: the release server embeds everything in it as its "bin" resource.
  set_target_properties(${agent} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/agents)
  target_link_options(${agent} PRIVATE -s)
endforeach()
target_link_libraries(olvenk-firstboot PRIVATE olvenk_svc)

# The stand-in for the Windows tools wine lacks, for the agents' wine test.
add_executable(agent_stand_in ${PROJECT_SOURCE_DIR}/tests/agent/wine/stand_in.cpp)
set_target_properties(agent_stand_in PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# Deployment settings: deploy/settings.json, or the file named by VEYRA_SETTINGS at build
# time. Turned into a generated header for the host.
if(DEFINED ENV{VEYRA_SETTINGS})
  set(VEYRA_SETTINGS_FILE $ENV{VEYRA_SETTINGS})
else()
  set(VEYRA_SETTINGS_FILE ${CMAKE_SOURCE_DIR}/deploy/settings.json)
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VEYRA_SETTINGS_FILE})
file(READ ${VEYRA_SETTINGS_FILE} _veyra_settings)

function(_veyra_setting out key)
  string(JSON _v ERROR_VARIABLE _err GET "${_veyra_settings}" ${key})
  if(_err)
    set(_v "")
  endif()
  # Escape for a C++ string literal.
  string(REPLACE "\\" "\\\\" _v "${_v}")
  string(REPLACE "\"" "\\\"" _v "${_v}")
  set(${out} "${_v}" PARENT_SCOPE)
endfunction()

_veyra_setting(VEYRA_DOMESTIC_BASE_URL domesticBaseUrl)
_veyra_setting(VEYRA_BOOTSTRAP_BASE_URL bootstrapBaseUrl)
_veyra_setting(VEYRA_DEV_BACKEND_URL devBackendUrl)
_veyra_setting(VEYRA_CONNECTIVITY_CHECK_URL connectivityCheckUrl)
_veyra_setting(VEYRA_UPDATER_PUBLIC_KEY updaterPublicKey)
# Test and automation builds without a deployment key trust the tests' key pair, whose
# secret half signs the development backend's releases. Release builds never do.
if(VEYRA_UPDATER_PUBLIC_KEY STREQUAL "" AND (VEYRA_BUILD_TESTS OR VEYRA_AUTOMATION))
  file(READ ${CMAKE_SOURCE_DIR}/host/tests/fixtures/update/test-key.pub VEYRA_UPDATER_PUBLIC_KEY)
  string(STRIP "${VEYRA_UPDATER_PUBLIC_KEY}" VEYRA_UPDATER_PUBLIC_KEY)
endif()

configure_file(${CMAKE_SOURCE_DIR}/cmake/veyra_settings.hpp.in
               ${CMAKE_BINARY_DIR}/generated/veyra_settings.hpp @ONLY)

# The one place that chooses between Qt 5 and Qt 6.
#
# A plugin must use the Qt that its OBS was built with: a Qt 6 plugin aborts a Qt 5 OBS at the first
# widget. OBS's front-end library does not link Qt itself, so the choice is read from the obs program
# that sits next to it (Debian 12's OBS 29 links Qt 5.15; upstream builds link Qt 6).
if(NOT DEFINED VELLORA_QT_MAJOR)
	set(_vellora_default_qt 6)
	get_target_property(_frontend_lib OBS::obs-frontend-api LOCATION)
	if(_frontend_lib)
		get_filename_component(_frontend_dir "${_frontend_lib}" DIRECTORY)
		find_program(_vellora_obs_exe obs HINTS "${_frontend_dir}/../bin" "${_frontend_dir}/../../bin" NO_CACHE)
		if(_vellora_obs_exe)
			file(STRINGS "${_vellora_obs_exe}" _qt_lines REGEX "libQt[56]Core" LIMIT_COUNT 1)
			if(_qt_lines MATCHES "libQt5Core")
				set(_vellora_default_qt 5)
			endif()
		endif()
	endif()
	set(VELLORA_QT_MAJOR ${_vellora_default_qt} CACHE STRING "Qt major version to build with (5 or 6)")
endif()
set_property(CACHE VELLORA_QT_MAJOR PROPERTY STRINGS 5 6)
if(NOT VELLORA_QT_MAJOR MATCHES "^[56]$")
	message(FATAL_ERROR "VELLORA_QT_MAJOR must be 5 or 6, not '${VELLORA_QT_MAJOR}'")
endif()

if(VELLORA_QT_MAJOR EQUAL 5)
	find_package(Qt5 5.15 REQUIRED COMPONENTS Core Concurrent Gui Widgets Network Test)
else()
	find_package(Qt6 6.2 REQUIRED COMPONENTS Core Concurrent Gui Widgets Network Test)
endif()
set(VELLORA_QT_LIBS Qt${VELLORA_QT_MAJOR}::Core Qt${VELLORA_QT_MAJOR}::Concurrent Qt${VELLORA_QT_MAJOR}::Gui
	Qt${VELLORA_QT_MAJOR}::Widgets Qt${VELLORA_QT_MAJOR}::Network)
set(VELLORA_QT_TEST_LIB Qt${VELLORA_QT_MAJOR}::Test)
message(STATUS "Vellora: building with Qt ${VELLORA_QT_MAJOR}")

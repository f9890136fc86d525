# Prints the port of the local service that a configure preset of CMakePresets.json points the plugin at:
# the port of its VELLORA_API_BASE_URL, or of the first preset it inherits from that sets one. The presets
# are the one place of these ports; scripts/preset-port.sh runs this for the scripts.
#
#   cmake -DPRESET=<configure preset> -P cmake/preset-port.cmake
cmake_minimum_required(VERSION 3.22)

if(NOT PRESET)
	message(FATAL_ERROR "usage: cmake -DPRESET=<configure preset> -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
file(READ "${CMAKE_CURRENT_LIST_DIR}/../CMakePresets.json" presets)
string(JSON preset_count LENGTH "${presets}" configurePresets)
math(EXPR last_preset "${preset_count} - 1")

# Sets ${out} to the index of configure preset ${name}; stops with an error when there is none.
function(find_preset name out)
	foreach(index RANGE ${last_preset})
		string(JSON candidate GET "${presets}" configurePresets ${index} name)
		if(candidate STREQUAL name)
			set(${out} ${index} PARENT_SCOPE)
			return()
		endif()
	endforeach()
	message(FATAL_ERROR "CMakePresets.json has no configure preset ${name}")
endfunction()

# Sets ${out} to the VELLORA_API_BASE_URL that preset ${name} sets or inherits (the first parent first, as
# CMake reads them), or to an empty value.
function(preset_url name out)
	find_preset("${name}" index)
	string(JSON type ERROR_VARIABLE unset TYPE "${presets}" configurePresets ${index} cacheVariables
		VELLORA_API_BASE_URL)
	if(type STREQUAL "STRING")
		string(JSON url GET "${presets}" configurePresets ${index} cacheVariables VELLORA_API_BASE_URL)
		set(${out} "${url}" PARENT_SCOPE)
		return()
	elseif(type STREQUAL "OBJECT")
		string(JSON url GET "${presets}" configurePresets ${index} cacheVariables VELLORA_API_BASE_URL value)
		set(${out} "${url}" PARENT_SCOPE)
		return()
	endif()
	set(parents "")
	string(JSON type ERROR_VARIABLE unset TYPE "${presets}" configurePresets ${index} inherits)
	if(type STREQUAL "STRING")
		string(JSON parents GET "${presets}" configurePresets ${index} inherits)
	elseif(type STREQUAL "ARRAY")
		string(JSON parent_count LENGTH "${presets}" configurePresets ${index} inherits)
		math(EXPR last_parent "${parent_count} - 1")
		foreach(parent_index RANGE ${last_parent})
			string(JSON parent GET "${presets}" configurePresets ${index} inherits ${parent_index})
			list(APPEND parents "${parent}")
		endforeach()
	endif()
	foreach(parent IN LISTS parents)
		preset_url("${parent}" url)
		if(url)
			set(${out} "${url}" PARENT_SCOPE)
			return()
		endif()
	endforeach()
	set(${out} "" PARENT_SCOPE)
endfunction()

preset_url("${PRESET}" url)
if(NOT url MATCHES "^[a-z]+://[^/:]+:([0-9]+)(/.*)?$")
	message(FATAL_ERROR "configure preset ${PRESET} sets no VELLORA_API_BASE_URL with a port (\"${url}\")")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${CMAKE_MATCH_1}")

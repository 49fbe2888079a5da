# brevan_add_test(<name> SOURCES ... [LIBRARIES ...] [LABELS ...] [TIMEOUT s])
# One GoogleTest executable; every test in it is registered with CTest on its own,
# so ctest runs them in parallel and reports them by name.
find_package(GTest REQUIRED)
include(GoogleTest)

# Linked into every test executable: a suite whose set-up fails fails its tests
# rather than having them counted as skipped.
set(BREVAN_SUITE_SET_UP_GUARD ${CMAKE_CURRENT_LIST_DIR}/../tests/support/SuiteSetUpGuard.cpp)

function(brevan_add_test name)
	cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBRARIES;LABELS" ${ARGN})
	if(NOT ARG_TIMEOUT)
		set(ARG_TIMEOUT 120)
	endif()
	# gtest_discover_tests flattens a list given through PROPERTIES, so a suite
	# carries one label: its folder, or "concurrency" for the ThreadSanitizer run.
	list(GET ARG_LABELS -1 labels)
	add_executable(${name} ${ARG_SOURCES} ${BREVAN_SUITE_SET_UP_GUARD})
	target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest GTest::gmock GTest::gtest_main)
	gtest_discover_tests(${name}
		DISCOVERY_MODE PRE_TEST
		DISCOVERY_TIMEOUT 60
		PROPERTIES LABELS "${labels}" TIMEOUT ${ARG_TIMEOUT})
endfunction()

# brevan_add_test_folder(<prefix> LIBRARIES ... [CONCURRENT name...] [TIMEOUT s])
# Every *Test.cpp of the calling folder becomes the executable <prefix>_<file>.
# The suites named in CONCURRENT also carry the label "concurrency", which is what
# the ThreadSanitizer run executes.
function(brevan_add_test_folder prefix)
	cmake_parse_arguments(ARG "" "TIMEOUT" "LIBRARIES;CONCURRENT;EXTRA_SOURCES" ${ARGN})
	file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
	foreach(test ${tests})
		get_filename_component(suite ${test} NAME_WE)
		set(labels ${prefix})
		if(suite IN_LIST ARG_CONCURRENT)
			list(APPEND labels concurrency)
		endif()
		set(timeout 120)
		if(ARG_TIMEOUT)
			set(timeout ${ARG_TIMEOUT})
		endif()
		brevan_add_test(${prefix}_${suite}
			SOURCES ${test} ${ARG_EXTRA_SOURCES}
			LIBRARIES ${ARG_LIBRARIES}
			LABELS ${labels}
			TIMEOUT ${timeout})
	endforeach()
endfunction()

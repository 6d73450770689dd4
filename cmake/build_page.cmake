# cmake -DUI_DIR=folder -P build_page.cmake: builds the front end into UI_DIR/dist, first installing its
# packages from the lock file when they are missing or older than it.
find_program(NPM npm)
if(NOT NPM)
  message(FATAL_ERROR
          "The launcher embeds the front end built from ui/, and building it needs Node.js 20 with npm, "
          "which is not on PATH. Install it (scripts/deps says how), or configure with "
          "-DVEXO_UI_DIST=<a built front-end folder>.")
endif()

function(npm what)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 "${NPM}" ${ARGN}
    WORKING_DIRECTORY "${UI_DIR}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} in ${UI_DIR} failed (${status})")
  endif()
endfunction()

# The same rule as scripts/deps: npm ci again whenever the lock file is newer than the last install.
set(installed "${UI_DIR}/node_modules/.package-lock.json")
if(NOT EXISTS "${installed}" OR "${UI_DIR}/package-lock.json" IS_NEWER_THAN "${installed}")
  npm("npm ci" ci --no-audit --no-fund)
endif()
npm("npm run build" run build)

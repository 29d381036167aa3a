# The Qt and QCoro headers nearly every source of a library includes, parsed
# once per library instead of once per source. Only libraries with many
# sources get one: for a one-source test, building its own PCH costs what it
# saves. A header a source forgets still shows in the fuzzers' build, which
# has none.
option(TARN_PCH "Precompile the common Qt headers of the bigger libraries" ON)

if(TARN_PCH AND CMAKE_CXX_COMPILER_LAUNCHER)
    # ccache hits a source that uses a PCH only when it may ignore the
    # defines and time macros the PCH carries; GCC then also needs the PCH
    # named in its preprocessed output.
    set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

function(tarn_precompile_qt target)
    if(NOT TARN_PCH)
        return()
    endif()
    target_precompile_headers(${target} PRIVATE
        <QByteArray> <QCoreApplication> <QDateTime> <QFile> <QHash> <QJsonArray> <QJsonDocument> <QJsonObject>
        <QList> <QObject> <QPointer> <QString> <QStringList> <QTimer> <QUrl> <QVariant>
        <QCoroTask> <functional> <memory> <optional> <string> <vector>)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -fpch-preprocess)
    elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        # The PCH's timestamp would make every compile that reads it a miss.
        target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
    endif()
endfunction()

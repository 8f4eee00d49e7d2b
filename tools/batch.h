// A batch of renders, each in a process of its own (the machine's noise runs
// on across every machine of a program and is never restarted, so only a
// fresh copy of the program renders a file as it comes out alone), up to a
// number of them at once. What each render writes on stdout and stderr is
// captured (one capture for both when they are the same file, so that their
// lines keep their order) and printed in the order of the inputs as soon as
// every earlier render has been printed: the terminal shows what a run of
// one render after the other shows. A render that fails says so in its
// place, and the others still run.
//
// SIGINT, SIGTERM and SIGHUP during a batch are passed on to every render
// still running; once all of them have ended (each removes its own
// temporary files), the signal takes its earlier course in this process.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace sondrel::render {

// The renders that run at once unless --jobs says: the processors this
// program may run on.
int AvailableProcessors();

// The status of a batch with a render of status a and another of status b:
// an internal fault (1, or any status but 0 and 2, or a render ended by a
// signal) over bad input (2) over success (0).
int WorseExit(int a, int b);

// Runs render(i) for every input i, in a child process, at most jobs at once
// (0: AvailableProcessors()), with one progress line on a terminal when
// progress is true. render returns the child's exit status and must not
// throw. Returns the worst status of them all.
int RenderBatch(const std::vector<std::string>& inputs, int jobs, bool progress,
                const std::function<int(std::size_t)>& render);

// The inputs of --from LIST, appended to inputs: one a line, taken as it
// stands (spaces included) but for its line break, empty lines skipped; '-'
// reads standard input. Returns the one-line refusal, or "" when all is well.
std::string ReadInputList(const std::string& list, std::vector<std::string>& inputs);

}  // namespace sondrel::render

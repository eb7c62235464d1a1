// Process start.
#pragma once

// Called first by each program: a reader that goes away (standard output
// piped into `head`, an output FIFO whose reader ends) and a file-size limit
// give a failed write instead of ending the process; a closed standard
// stream is opened on /dev/null, so that no file opened later takes its
// place; and every signal whose default action ends the process (an
// interrupt, a termination, a hangup, a quit, a timer, a crash...) first
// removes the output being written (see os_create), then ends the process
// as the signal would. A signal ignored from the start stays ignored.
void process_start();

#pragma once

// Whether the descriptor is the stream systemd's journal gave the service (JOURNAL_STREAM names its
// device and inode): lines written there may start with a "<N>" priority, which the journal reads.
bool IsJournalStream(int fd);

// Whether the descriptor is a terminal a person watches.
bool IsTerminal(int fd);

#!/usr/bin/perl
# snooze in Perl: SIGALRM blocked before its handler is installed with
# POSIX::sigaction (whose failure it can see, as %SIG's it cannot) and the
# alarm armed, then let in only inside sigsuspend, until the handler has
# run.
use strict;
use warnings;
use POSIX qw(SIGALRM SIG_BLOCK sigprocmask sigsuspend);

if (@ARGV != 1) {
    printf("Usage: %s seconds\n", $0);
    exit 1;
}
# The number as atoi reads it; refused beyond an int.
my ($seconds) = $ARGV[0] =~ /^[ \t\n\x0b\f\r]*([+-]?[0-9]+)/;
$seconds = 0 unless defined $seconds;
exit 1 if $seconds <= 0 || $seconds > 2147483647;

$| = 1;
my $rang = 0;
my $before = POSIX::SigSet->new;
sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGALRM), $before);
my $handler = POSIX::SigAction->new(sub { $rang = 1; });
$handler->safe(1);
unless (POSIX::sigaction(SIGALRM, $handler)) {
    print STDERR "change signal handler failed: $!\n";
    exit 1;
}
alarm($seconds);
$before->delset(SIGALRM);
sigsuspend($before) until $rang;
print "Che bella dormita!\n";
exit 0;

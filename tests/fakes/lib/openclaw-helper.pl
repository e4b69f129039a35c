#!/usr/bin/perl
# The parts of the fake `openclaw` that need more than sh: the gateway server and the agent list.
# Called by tests/fakes/openclaw as `perl openclaw-helper.pl <what> ARGS...`.
#
#   gateway [--port N] [...]   listens on 127.0.0.1 (port: --port, else gateway.port of the
#                              configuration, else 18789) and answers GET /health with
#                              {"ok":true,"status":"live"}; runs until killed, or until
#                              FAKE_OPENCLAW_GATEWAY_LIFETIME seconds (default 600) have passed.
#                              FAKE_OPENCLAW_GATEWAY_DELAY (seconds) waits before listening;
#                              FAKE_OPENCLAW_PIDS, when set, gets the process id appended.
#                              Its process title is "openclaw-gateway", as the real
#                              gateway's is. A configuration that does not parse ends it with "Invalid
#                              configuration: ..."; a port in use with "Error: listen EADDRINUSE:
#                              address already in use 127.0.0.1:<port>".
#   agents-list                the agents of the configuration's agents.list as a JSON array
#                              (id, name, workspace, identityName, identityEmoji, model,
#                              isDefault); "main" when none.
#   agents-add ID --non-interactive --workspace DIR --json [--model MODEL]
#                              appends the agent to agents.list ("main" first when the list was
#                              empty), makes DIR and the agent's folder agents/ID/sessions, prints
#                              the new agent as JSON. An id already listed fails.
#   agents-delete --force ID   removes the agent from agents.list; "main" and unknown ids fail.
#
# The configuration is openclaw.json in $OPENCLAW_DIR when that names a directory, else in
# $HOME/.openclaw.
use strict;
use warnings;
use IO::Socket::INET;
use IO::Select;
use JSON::PP;
use File::Path qw(make_path);

my $what = shift @ARGV // '';
$| = 1;

sub state_dir {
  my $dir = $ENV{OPENCLAW_DIR};
  return $dir if defined $dir && $dir ne '' && -d $dir;
  return ($ENV{HOME} // '') . '/.openclaw';
}

sub read_config {
  my $path = state_dir() . '/openclaw.json';
  return {} unless -e $path;
  open(my $fh, '<:raw', $path) or die "Invalid configuration: $path: $!\n";
  local $/;
  my $text = <$fh>;
  close $fh;
  $text =~ s/^\xEF\xBB\xBF//;
  my $doc = eval { JSON::PP->new->relaxed->decode($text) };
  if ($@ || ref $doc ne 'HASH') {
    my $why = $@ || "not an object";
    $why =~ s/\s+$//;
    print STDERR "Invalid configuration: $path: $why\n";
    exit 1;
  }
  return $doc;
}

if ($what eq 'gateway') {
  # The process title the real gateway gives itself.
  $0 = 'openclaw-gateway';
  my $port;
  for (my $i = 0; $i < @ARGV; $i++) {
    $port = $ARGV[$i + 1] if $ARGV[$i] eq '--port' && $i + 1 < @ARGV;
    $port = $1 if $ARGV[$i] =~ /^--port=(\d+)$/;
  }
  my $config = read_config();
  if (!defined $port) {
    my $p = ref $config->{gateway} eq 'HASH' ? $config->{gateway}{port} : undef;
    $port = (defined $p && !ref $p && $p =~ /^\d+$/ && $p > 0 && $p < 65536) ? $p : 18789;
  }
  if (my $pids = $ENV{FAKE_OPENCLAW_PIDS}) {
    if (open(my $fh, '>>', $pids)) { print $fh "$$\n"; close $fh; }
  }
  my $lifetime = $ENV{FAKE_OPENCLAW_GATEWAY_LIFETIME} || 600;
  $SIG{ALRM} = sub { print "[gateway] lifetime over, exiting\n"; exit 0; };
  alarm($lifetime);
  if (my $delay = $ENV{FAKE_OPENCLAW_GATEWAY_DELAY}) { select(undef, undef, undef, $delay); }
  my $server = IO::Socket::INET->new(
    LocalAddr => '127.0.0.1', LocalPort => $port, Proto => 'tcp', Listen => 64, ReuseAddr => 1);
  if (!$server) {
    print STDERR "Error: listen EADDRINUSE: address already in use 127.0.0.1:$port\n";
    exit 1;
  }
  print "[gateway] listening on ws://127.0.0.1:$port (PID $$)\n";
  while (1) {
    my $client = $server->accept or next;
    my $sel = IO::Select->new($client);
    my $request = '';
    while ($request !~ /\r?\n\r?\n/ && $sel->can_read(2)) {
      my $n = sysread($client, my $buf, 4096);
      last unless $n;
      $request .= $buf;
    }
    if ($request =~ m{^GET /health[ ?]}) {
      my $body = '{"ok":true,"status":"live"}';
      print $client "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
        . length($body) . "\r\nConnection: close\r\n\r\n$body";
    } elsif ($request ne '') {
      print $client "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    close $client;
  }
}

# The configuration written back as OpenClaw does: whole, pretty-printed, through a new file.
sub write_config {
  my ($doc) = @_;
  my $dir = state_dir();
  make_path($dir);
  my $path = "$dir/openclaw.json";
  my $tmp = "$path.fake-$$";
  open(my $fh, '>:raw', $tmp) or die "cannot write $tmp: $!\n";
  print $fh JSON::PP->new->canonical->indent->indent_length(2)->space_after->encode($doc);
  close $fh or die "cannot write $tmp: $!\n";
  rename($tmp, $path) or die "cannot replace $path: $!\n";
}

sub agent_list {
  my ($config) = @_;
  return [] unless ref $config->{agents} eq 'HASH' && ref $config->{agents}{list} eq 'ARRAY';
  return $config->{agents}{list};
}

if ($what eq 'agents-list') {
  my $config = read_config();
  my $dir = state_dir();
  my @list = grep { ref $_ eq 'HASH' && defined $_->{id} } @{ agent_list($config) };
  @list = ({ id => 'main', default => JSON::PP::true }) unless @list;
  my ($default) = grep { $_->{default} } @list;
  $default //= $list[0];
  my @out;
  for my $a (@list) {
    my $name = $a->{name} // $a->{id};
    my $identity = ref $a->{identity} eq 'HASH' ? $a->{identity} : {};
    my $row = {
      id => $a->{id},
      name => $name,
      workspace => $a->{workspace} // "$dir/workspace" . ($a->{id} eq 'main' ? '' : "-$a->{id}"),
      isDefault => ($a == $default) ? JSON::PP::true : JSON::PP::false,
      identityName => $identity->{name} // $name,
    };
    $row->{identityEmoji} = $identity->{emoji} if defined $identity->{emoji};
    my $model = ref $a->{model} eq 'HASH' ? $a->{model}{primary} : $a->{model};
    $row->{model} = $model if defined $model && !ref $model;
    push @out, $row;
  }
  print JSON::PP->new->canonical->encode(\@out), "\n";
  exit 0;
}

if ($what eq 'agents-add') {
  my ($id, $workspace, $model);
  while (@ARGV) {
    my $arg = shift @ARGV;
    if ($arg eq '--workspace') { $workspace = shift @ARGV; }
    elsif ($arg eq '--model') { $model = shift @ARGV; }
    elsif ($arg eq '--json' || $arg eq '--non-interactive') { }
    elsif ($arg =~ /^-/) { print STDERR "error: unknown option '$arg'\n"; exit 1; }
    elsif (!defined $id) { $id = $arg; }
    else { print STDERR "error: too many arguments for 'add'\n"; exit 1; }
  }
  if (!defined $id || $id eq '') { print STDERR "error: missing required argument 'name'\n"; exit 1; }
  if (!defined $workspace || $workspace eq '') { print STDERR "Non-interactive mode requires --workspace.\n"; exit 1; }
  my $config = read_config();
  my $dir = state_dir();
  my $list = agent_list($config);
  if ($id eq 'main' || grep { ref $_ eq 'HASH' && ($_->{id} // '') eq $id } @$list) {
    print STDERR "Agent \"$id\" already exists.\n";
    exit 1;
  }
  $config->{agents} = {} unless ref $config->{agents} eq 'HASH';
  $config->{agents}{list} = $list;
  push @$list, { id => 'main' } unless @$list;
  my $entry = { id => $id, name => $id, workspace => $workspace, agentDir => "$dir/agents/$id/agent" };
  $entry->{model} = $model if defined $model;
  push @$list, $entry;
  make_path($workspace, "$dir/agents/$id/sessions");
  write_config($config);
  print JSON::PP->new->canonical->indent->indent_length(2)->encode({ (map { $_ => $entry->{$_} } grep { $_ ne q(id) } keys %$entry), agentId => $id }), "\n";
  exit 0;
}

if ($what eq 'agents-delete') {
  my ($id, $force);
  for my $arg (@ARGV) {
    if ($arg eq '--force') { $force = 1; }
    elsif ($arg =~ /^-/) { print STDERR "error: unknown option '$arg'\n"; exit 1; }
    else { $id = $arg; }
  }
  if (!defined $id) { print STDERR "error: missing required argument 'id'\n"; exit 1; }
  if (!$force) { print STDERR "Use --force to delete without confirmation.\n"; exit 1; }
  if ($id eq 'main') { print STDERR "\"main\" cannot be deleted.\n"; exit 1; }
  my $config = read_config();
  my $list = agent_list($config);
  my @kept = grep { !(ref $_ eq 'HASH' && ($_->{id} // '') eq $id) } @$list;
  if (@kept == @$list) { print STDERR "Agent \"$id\" not found.\n"; exit 1; }
  $config->{agents}{list} = \@kept;
  write_config($config);
  print "Deleted agent: $id\n";
  exit 0;
}

print STDERR "openclaw-helper: unknown request '$what'\n";
exit 2;

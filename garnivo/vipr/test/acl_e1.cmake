# ACL tests of one part of the team's work.

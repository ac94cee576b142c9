// Opens the first link through OpenUrlOrTell.
void Page::OnLink() { OpenUrlOrTell(this, m_links[0]); }

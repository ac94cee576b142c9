// Opens m_folder through PopupFrame when the first link is valid.
void Page::OnLink() {
  if (m_links[0].isValid()) PopupFrame().OpenFolder(m_folder);
}
